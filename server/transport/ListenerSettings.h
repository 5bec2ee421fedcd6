#pragma once

#include "ConnectionSettings.h"
#include "RemoteObjectRepository.h"
#include "VornConnectionSettings.h"

#include <QHostAddress>
#include <QList>
#include <QtGlobal>

namespace Vorn::Server {

// The run-time record of one listening endpoint, filled once by the server object and never
// written afterwards. Its two settings parts travel separately: the connection settings into
// every accepted socket, the remote-object settings (with the repository) into the handler of
// every upgraded WebSocket.
struct ListenerSettings
{
    // Its toString() text chooses the address family of the listening socket.
    QHostAddress address;
    quint16 port = 0;
    ConnectionSettings connectionSettings;
    VornConnectionSettings vornConnectionSettings;
    // Every listener gets a copy of the same content.
    RemoteObjectRepository repository;
};

} // namespace Vorn::Server
