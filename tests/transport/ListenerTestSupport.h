#pragma once

#include "FreePort.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>

namespace ListenerTestSupport {

// A loopback port that nothing listens on right now.
inline quint16 unusedPort()
{
    return freeLoopbackPort();
}

// Whether a client can open a TCP connection to the port on 127.0.0.1.
inline bool acceptsConnections(quint16 port)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    return client.waitForConnected(2000);
}

} // namespace ListenerTestSupport
