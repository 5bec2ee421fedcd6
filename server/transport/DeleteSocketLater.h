#pragma once

class QObject;

namespace Vorn::Server {

// The deleter of every shared raw socket: a connected socket is deleted once it has
// disconnected, any other at once with deleteLater. It neither closes nor aborts the socket, so
// the listener's count of live sockets drops only when the connection really ends.
void deleteSocketLater(QObject* socket);

} // namespace Vorn::Server
