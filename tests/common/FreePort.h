#pragma once

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtGlobal>

// A loopback port that nothing uses right now, for a server that the test starts afterwards: in
// another process, or in an object of its own.
//
// The port is taken from below the kernel's range of ephemeral ports. A port from that range,
// free when it is probed, can be handed to any client connection that a test running beside
// this one opens before the server binds it (the load tests open hundreds), and the server then
// fails to listen; a refused-connection test could even reach another test's listener there.
// Below the range only an explicit bind takes a port, and picking at random keeps parallel tests
// apart.
inline quint16 freeLoopbackPort()
{
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low = range.readAll().simplified().split(' ').value(0).toInt(&ok);
        if (ok)
            ephemeralLow = low;
    }
    constexpr int lowestPort = 10000;
    const int highestPort = ephemeralLow - 1;
    for (int attempt = 0; highestPort > lowestPort && attempt < 200; ++attempt) {
        const auto port = quint16(
            lowestPort
            + int(QRandomGenerator::global()->bounded(quint32(highestPort - lowestPort + 1))));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}
