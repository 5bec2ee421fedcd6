#pragma once

#include <QString>
#include <QtGlobal>

namespace Vorn::Server {

// Opens a listening TCP socket with SO_REUSEPORT on the address and port and returns its
// descriptor. A text that contains a '.' is bound as IPv4 (an IPv4-mapped IPv6 text with its
// IPv4 value), any other as IPv6. A busy port is retried every 100 ms for up to 5000 ms, which
// blocks the calling thread. Every failure ends the process.
int createListeningSocket(const QString& address, quint16 port);

} // namespace Vorn::Server
