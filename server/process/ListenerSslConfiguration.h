#pragma once

#include "ListenerConfig.h"

#include <QSslConfiguration>

namespace Vorn::Server {

// The TLS configuration of one listener. Without both a certificate and a private key it is
// QSslConfiguration::defaultConfiguration() unchanged, which the transport serves as plain TCP.
// A file or name that cannot be used ends the process with a fatal "Server failed to start."
// message: the configuration check admits some files (DER CA certificates, DER Diffie-Hellman
// parameters) that are read here as PEM only.
QSslConfiguration listenerSslConfiguration(const ListenerConfig& listener);

} // namespace Vorn::Server
