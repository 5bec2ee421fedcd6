#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

// Waits until a process just started (a vorn-server, a proxy) accepts connections on a port of
// 127.0.0.1. False when it does not start, ends first, or does not listen within the time.
inline bool waitUntilListening(QProcess& process, quint16 port, int timeoutMs = 20000)
{
    if (!process.waitForStarted(10000))
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        const bool connected = socket.waitForConnected(200);
        socket.abort();
        if (connected)
            return true;
        QTest::qWait(50);
    }
    return false;
}
