#pragma once

#include "FreePort.h"
#include "ServerConfig.h"
#include "VornServer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

// The server object can exist only once per process (its signal listener can), so each test
// program walks one server object through one scenario. These helpers capture what it logs.
namespace VornServerTest {

inline QMutex& messagesMutex()
{
    static QMutex mutex;
    return mutex;
}

inline QStringList& messages()
{
    static QStringList list;
    return list;
}

inline void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const QMutexLocker locker(&messagesMutex());
    messages().append(message);
}

inline QStringList capturedMessages()
{
    const QMutexLocker locker(&messagesMutex());
    return messages();
}

// The first line of expected that is missing from actual, or out of order; empty when none.
inline QString missingInOrder(const QStringList& expected, const QStringList& actual)
{
    int from = 0;
    for (const QString& line : expected) {
        const int found = actual.indexOf(line, from);
        if (found < 0)
            return line;
        from = found + 1;
    }
    return QString();
}

inline bool receiveSignal(Vorn::Server::VornServer& server, int signalNumber)
{
    return QMetaObject::invokeMethod(&server, "on_receivedUnixSignal", Qt::DirectConnection,
                                     Q_ARG(int, signalNumber));
}

// One plain listener on a free port of 127.0.0.1 serving the sample object library.
inline Vorn::Server::ServerConfig sampleConfig()
{
    Vorn::Server::ServerConfig config;
    config.ok = true;
    config.common.remoteObjectsLib = QStringLiteral(VORN_SAMPLE_OBJECTS_LIBRARY);
    Vorn::Server::ListenerConfig listener;
    listener.address = QStringLiteral("127.0.0.1");
    listener.port = freeLoopbackPort();
    config.listeners.append(listener);
    return config;
}

inline QString loadedMessage()
{
    return QStringLiteral("Loaded remote object library %1.").arg(VORN_SAMPLE_OBJECTS_LIBRARY);
}

inline QString addedMessage()
{
    return QStringLiteral("Added remote object Calculator to repository. Remote object is "
                          "available at /calculator.");
}

} // namespace VornServerTest

#define VERIFY_LOGGED_IN_ORDER(expected, actual)                                                   \
    do {                                                                                           \
        const QString missing = VornServerTest::missingInOrder(expected, actual);                  \
        QVERIFY2(missing.isEmpty(),                                                                \
                 qPrintable(QStringLiteral("Missing or out of order: '%1'\nLogged:\n%2")           \
                                .arg(missing, (actual).join(QLatin1Char('\n')))));                 \
    } while (false)
