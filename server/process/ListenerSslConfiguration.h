#pragma once

#include "ListenerConfig.h"

#include <QSslConfiguration>

namespace Vorn::Server {

// The TLS configuration of one listener. Without both a certificate and a private key it is
// QSslConfiguration::defaultConfiguration() unchanged, which the transport serves as plain TCP.
// A file or name that cannot be used ends the process with a fatal "Server failed to start."
// message; the files are read by the same rules as the configuration check reads them.
QSslConfiguration listenerSslConfiguration(const ListenerConfig& listener);

} // namespace Vorn::Server
