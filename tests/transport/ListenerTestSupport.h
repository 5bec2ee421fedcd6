#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>

namespace ListenerTestSupport {

// A loopback port that nothing listens on right now. A listening socket that never accepted
// leaves nothing behind, so the port is free again once this returns.
inline quint16 unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Whether a client can open a TCP connection to the port on 127.0.0.1.
inline bool acceptsConnections(quint16 port)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    return client.waitForConnected(2000);
}

} // namespace ListenerTestSupport
