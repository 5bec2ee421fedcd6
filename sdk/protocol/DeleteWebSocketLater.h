#pragma once

#include "VornServerSdkExport.h"

class QWebSocket;

namespace Vorn {

// The deleter of every shared QWebSocket: a connected socket is closed normally and released
// once it has disconnected, any other socket is released at once with deleteLater.
VORN_SDK_EXPORT void deleteWebSocketLater(QWebSocket* webSocket);

} // namespace Vorn
