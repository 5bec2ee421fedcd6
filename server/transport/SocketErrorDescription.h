#pragma once

#include <QAbstractSocket>
#include <QString>

namespace Vorn::Server {

// The server's own text for a socket error; empty for a code the error tables do not know.
QString socketErrorDescription(QAbstractSocket::SocketError socketError);

} // namespace Vorn::Server
