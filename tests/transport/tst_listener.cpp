/*
 * Exercises connection handling on three levels: a handler manager fed with fake handlers, a
 * listener on a loopback port, and a server instance that joins the two and talks to WebSocket
 * clients. Clients and server share one thread and its event loop, so network effects are awaited
 * with the QTRY macros, while a plain comparison right after a call claims that the effect
 * happened inside that call. Objects may be released on a later turn of the loop, so several tests
 * watch them through QPointer, and cleanup() flushes what is left. The TLS test needs the
 * certificate that initTestCase() makes once for the whole run.
 */
#include "ConnectionHandlerManager.h"
#include "ConnectionListener.h"
#include "CreateListeningSocket.h"
#include "DeleteSocketLater.h"
#include "DeleteWebSocketLater.h"
#include "IConnectionHandler.h"
#include "ListenerTestSupport.h"
#include "ServerInstance.h"
#include "WebSocketConnection.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>

using namespace Vorn::Server;
using ListenerTestSupport::acceptsConnections;
using ListenerTestSupport::unusedPort;

namespace {

// What the manager did to a handler, kept outside it because the manager deletes it.
struct HandlerCalls
{
    int close = 0;
    int abort = 0;
};

// Stands in for a real handler so that a test decides whether and when finished() is emitted. The
// manager under test sees nothing but the IConnectionHandler interface.
class FakeConnectionHandler : public IConnectionHandler
{
    Q_OBJECT

public:
    // FinishesInsideClose emits finished() while close() is still on the stack, so a manager in
    // the middle of stop() is re-entered. DoesNotFinish stays silent until finishNow() is called
    // or the manager gives up on it.
    enum CloseBehaviour { FinishesInsideClose, DoesNotFinish };

    FakeConnectionHandler(CloseBehaviour behaviour, HandlerCalls& calls)
        : m_behaviour(behaviour)
        , m_calls(calls)
    { }

    void close() override
    {
        ++m_calls.close;
        if (m_behaviour == FinishesInsideClose)
            emit finished(this);
    }
    // Counts without emitting finished(): after an abort the manager has to let go of the handler
    // without waiting for a signal.
    void abort() override { ++m_calls.abort; }
    void finishNow() { emit finished(this); }

private:
    CloseBehaviour m_behaviour;
    // A reference, so the counts can still be read after the manager has deleted the handler.
    HandlerCalls& m_calls;
};

// The socket has not been connected to anything, so it is in the unconnected state from the start.
// The custom deleter replaces the plain delete that QSharedPointer would otherwise run when the
// last reference goes.
QSharedPointer<QTcpSocket> unconnectedRawSocket()
{
    return QSharedPointer<QTcpSocket>(new QTcpSocket, &deleteSocketLater);
}

QSharedPointer<QWebSocket> unconnectedWebSocket()
{
    return QSharedPointer<QWebSocket>(new QWebSocket, &Vorn::deleteWebSocketLater);
}

// Returns an owning raw pointer: the caller either passes it on to an object that releases it or
// deletes it itself, as the notification test does with qDeleteAll().
WebSocketConnection* unconnectedWebSocketConnection()
{
    return new WebSocketConnection(unconnectedRawSocket(), unconnectedWebSocket(),
                                   Vorn::ConnectionInfo(), ConnectionSettings());
}

// The port is picked up front instead of listening on port 0, because the clients read it from the
// same settings object. A maxConnections of -1 sets no limit.
ListenerSettings loopbackListener(int maxConnections = -1)
{
    ListenerSettings settings;
    settings.address = QHostAddress(QStringLiteral("127.0.0.1"));
    settings.port = unusedPort();
    settings.connectionSettings.maxConnections = maxConnections;
    return settings;
}

// The listening socket is made outside the instance, from the same address and port the clients
// will use, and its descriptor is handed over. On return the instance is expected to be in the
// Listening state.
std::unique_ptr<ServerInstance> listeningInstance(const ListenerSettings& settings)
{
    auto instance = std::make_unique<ServerInstance>(settings);
    instance->takeListeningSocket(
        createListeningSocket(settings.address.toString(), settings.port));
    return instance;
}

// A client that has connected and, unlike a refused one, is still connected after the server
// had a chance to close it.
std::unique_ptr<QTcpSocket> connectedClient(quint16 port)
{
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, port);
    // This returns once the kernel has completed the TCP handshake, which can precede the
    // listener's accept, and it does not run the server's event handling. Callers therefore poll
    // the listener's count or the client's state before they conclude whether the connection was
    // kept.
    client->waitForConnected(2000);
    return client;
}

// Returns before the WebSocket handshake has run; callers poll the state or the handler count. A
// default-constructed QSslConfiguration is null, so plain clients keep the socket's own
// configuration.
std::unique_ptr<QWebSocket> webSocketClient(const QUrl& url,
                                            const QSslConfiguration& tls = QSslConfiguration())
{
    auto client = std::make_unique<QWebSocket>();
    if (!tls.isNull())
        client->setSslConfiguration(tls);
    client->open(url);
    return client;
}

QUrl webSocketUrl(const ListenerSettings& settings, const QString& scheme = QStringLiteral("ws"))
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(settings.port));
}

} // namespace

class tst_Listener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void managerStopWithoutHandlersReportsDroppedInsideTheCall();
    void managerReleasesHandlerThatClosesAtOnceAndAbortsTheRestAfterGracePeriod();
    void managerEndsStopAtOnceWhenLastHandlerFinishesInGracePeriod();
    void managerStopCalledTwiceClosesOnce();
    void managerReleasesHandlerThatFinishesOnItsOwn();
    void managerAbortsHandlerHandedToItWhileStopping();

    void listenerRefusesSocketsBeyondMaxConnections();
    void listenerWithoutConnectionLimitAcceptsAll_data();
    void listenerWithoutConnectionLimitAcceptsAll();
    void listenerUpgradesOfOneTurnGiveOneNotificationNewestFirst();
    void listenerLogsAcceptErrors_data();
    void listenerLogsAcceptErrors();

    void instanceServesUpgradedConnectionsAndCountsThemUntilTheyDisconnect();
    void instanceDropsUpgradedConnectionWhoseSocketIsGone();
    void instanceStopWithoutConnectionsReportsStoppedInsideTheCall();
    void instanceStopClosesUpgradedConnectionsWithNormalCloseCode();
    void tlsInstanceServesAndStopsInOrder();

private:
    // Removes the key and certificate files when the test object is destroyed.
    QTemporaryDir m_certificateDir;
    QSslConfiguration m_serverTls;
    QSslConfiguration m_clientTls;
};

// Makes a self-signed certificate with the openssl command, which must be found in the path. If a
// check fails here, Qt Test runs none of the test functions, including those that need no TLS.
void tst_Listener::initTestCase()
{
    QVERIFY(m_certificateDir.isValid());
    const QString keyPath = m_certificateDir.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = m_certificateDir.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"),
                    QStringLiteral("1"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"),
                    certificatePath });
    // The exit code means something only after the process has finished, hence the order of the
    // two conditions. A program that could not be started fails the first one.
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0,
             openssl.readAllStandardError().constData());

    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
    QCOMPARE(certificates.size(), 1);
    QFile keyFile(keyPath);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    QVERIFY(!key.isNull());

    m_serverTls = QSslConfiguration::defaultConfiguration();
    m_serverTls.setLocalCertificate(certificates.first());
    m_serverTls.setPrivateKey(key);
    m_clientTls = QSslConfiguration::defaultConfiguration();
    // The self-signed certificate is the client's whole list of authorities, so the TLS test
    // passes with peer verification left on and no errors ignored.
    m_clientTls.setCaCertificates(certificates);
}

void tst_Listener::cleanup()
{
    // DeferredDelete events are handled only under certain event loop conditions, so they are sent
    // explicitly. Otherwise objects released at the end of one test could live on into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// With nothing to wait for, stop() reports synchronously. A caller therefore has to connect to
// droppedAllConnections before it calls stop(), as the spy does here.
void tst_Listener::managerStopWithoutHandlersReportsDroppedInsideTheCall()
{
    ConnectionHandlerManager manager;
    QSignalSpy dropped(&manager, &ConnectionHandlerManager::droppedAllConnections);

    manager.stop();

    QCOMPARE(dropped.count(), 1);
    QVERIFY(!manager.isStopping());
}

// Puts both kinds of handler through one stop(). The one that finishes inside close() leaves the
// count at once, taking it from 2 to 1, although its object is deleted later; the silent one holds
// the stop open until the grace period ends and is then aborted.
void tst_Listener::managerReleasesHandlerThatClosesAtOnceAndAbortsTheRestAfterGracePeriod()
{
    ConnectionHandlerManager manager;
    HandlerCalls closingCalls;
    HandlerCalls stuckCalls;
    QPointer<FakeConnectionHandler> closing
        = new FakeConnectionHandler(FakeConnectionHandler::FinishesInsideClose, closingCalls);
    QPointer<FakeConnectionHandler> stuck
        = new FakeConnectionHandler(FakeConnectionHandler::DoesNotFinish, stuckCalls);
    manager.addConnectionHandler(closing);
    manager.addConnectionHandler(stuck);
    QSignalSpy dropped(&manager, &ConnectionHandlerManager::droppedAllConnections);
    QElapsedTimer elapsed;
    // Started before stop(), so the measured time includes the whole grace period and the lower
    // bound below holds.
    elapsed.start();

    manager.stop();

    QCOMPARE(closingCalls.close, 1);
    QCOMPARE(stuckCalls.close, 1);
    QCOMPARE(manager.handlerCount(), qint64(1));
    QCOMPARE(dropped.count(), 0);
    QTRY_VERIFY2(closing.isNull(), "the handler that closed at once must be released");
    QVERIFY(!stuck.isNull());
    QCOMPARE(stuckCalls.abort, 0);

    // The 5 second limit has to stay above the grace period, or this gives up before the abort.
    QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, 5000);
    QVERIFY2(elapsed.elapsed() >= ConnectionHandlerManager::stopGracePeriodInMs,
             qPrintable(QStringLiteral("aborted after %1 ms").arg(elapsed.elapsed())));
    QCOMPARE(stuckCalls.abort, 1);
    QCOMPARE(closingCalls.abort, 0);
    QCOMPARE(manager.handlerCount(), qint64(0));
    QTRY_VERIFY2(stuck.isNull(), "the aborted handler must be released");
}

// Finishes the last handler 100 ms into the grace period. The report must come inside the emission
// of finished(), not when the timer would have fired.
void tst_Listener::managerEndsStopAtOnceWhenLastHandlerFinishesInGracePeriod()
{
    ConnectionHandlerManager manager;
    HandlerCalls calls;
    QPointer<FakeConnectionHandler> handler
        = new FakeConnectionHandler(FakeConnectionHandler::DoesNotFinish, calls);
    manager.addConnectionHandler(handler);
    QSignalSpy dropped(&manager, &ConnectionHandlerManager::droppedAllConnections);

    manager.stop();
    QTest::qWait(100);
    QCOMPARE(dropped.count(), 0);
    handler->finishNow();

    QCOMPARE(dropped.count(), 1);
    QVERIFY(!manager.isStopping());
    // The discarded grace timer must neither abort nor report again.
    QTest::qWait(ConnectionHandlerManager::stopGracePeriodInMs + 200);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(calls.abort, 0);
    // No polling is needed: the long wait above has already run the event loop that releases the
    // handler.
    QVERIFY(handler.isNull());
}

// The second stop() arrives while the first still waits for the handler. It must neither close the
// handler again nor lead to a second report once the handler finishes.
void tst_Listener::managerStopCalledTwiceClosesOnce()
{
    ConnectionHandlerManager manager;
    HandlerCalls calls;
    auto* handler = new FakeConnectionHandler(FakeConnectionHandler::DoesNotFinish, calls);
    manager.addConnectionHandler(handler);
    QSignalSpy dropped(&manager, &ConnectionHandlerManager::droppedAllConnections);

    manager.stop();
    manager.stop();

    QCOMPARE(calls.close, 1);
    handler->finishNow();
    QCOMPARE(dropped.count(), 1);
}

// Reaching zero handlers outside a stop is ordinary operation: droppedAllConnections belongs to
// stop() and must stay silent here.
void tst_Listener::managerReleasesHandlerThatFinishesOnItsOwn()
{
    ConnectionHandlerManager manager;
    HandlerCalls calls;
    QPointer<FakeConnectionHandler> handler
        = new FakeConnectionHandler(FakeConnectionHandler::DoesNotFinish, calls);
    manager.addConnectionHandler(handler);
    QSignalSpy dropped(&manager, &ConnectionHandlerManager::droppedAllConnections);
    QCOMPARE(manager.handlerCount(), qint64(1));

    handler->finishNow();

    QCOMPARE(manager.handlerCount(), qint64(0));
    QCOMPARE(dropped.count(), 0);
    QTRY_VERIFY(handler.isNull());
}

// The first handler exists to keep the manager stopping; without it stop() would be over before
// the late handler arrives. The late one is aborted inside addConnectionHandler() and is not
// added, so the count stays at 1.
void tst_Listener::managerAbortsHandlerHandedToItWhileStopping()
{
    ConnectionHandlerManager manager;
    HandlerCalls firstCalls;
    HandlerCalls lateCalls;
    manager.addConnectionHandler(
        new FakeConnectionHandler(FakeConnectionHandler::DoesNotFinish, firstCalls));
    manager.stop();
    QVERIFY(manager.isStopping());

    QPointer<FakeConnectionHandler> late
        = new FakeConnectionHandler(FakeConnectionHandler::DoesNotFinish, lateCalls);
    manager.addConnectionHandler(late);

    QCOMPARE(manager.handlerCount(), qint64(1));
    QCOMPARE(lateCalls.abort, 1);
    QTRY_VERIFY2(late.isNull(), "a handler the manager does not keep must still be released");
}

// The clients are plain TCP sockets that send no upgrade request, which shows that the limit
// counts connections from the moment they are accepted, not from the upgrade.
void tst_Listener::listenerRefusesSocketsBeyondMaxConnections()
{
    const ListenerSettings settings = loopbackListener(2);
    ConnectionListener listener(settings.connectionSettings);
    QVERIFY(listener.setSocketDescriptor(
        createListeningSocket(settings.address.toString(), settings.port)));

    auto first = connectedClient(settings.port);
    // Waiting for the count after each client fixes the order of the accepts, so the third client
    // is certain to be the one over the limit.
    QTRY_COMPARE(listener.liveConnections(), 1);
    auto second = connectedClient(settings.port);
    QTRY_COMPARE(listener.liveConnections(), 2);

    auto refused = connectedClient(settings.port);
    // The refused client does get a TCP connection from the kernel; the refusal shows as the
    // server closing it. It must not be counted, or its end could free a place that it did not
    // hold.
    QTRY_COMPARE(refused->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(listener.liveConnections(), 2);

    first->disconnectFromHost();
    // The place comes free when the server notices the disconnect, not when the client asks for
    // it. Connecting the next client earlier could get it refused.
    QTRY_COMPARE(listener.liveConnections(), 1);
    auto accepted = connectedClient(settings.port);
    QTRY_COMPARE(listener.liveConnections(), 2);
    QCOMPARE(accepted->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(second->state(), QAbstractSocket::ConnectedState);
}

void tst_Listener::listenerWithoutConnectionLimitAcceptsAll_data()
{
    QTest::addColumn<int>("maxConnections");
    QTest::newRow("-1") << -1;
    QTest::newRow("0") << 0;
}

// Both -1 and 0 switch the limit off. If 0 were taken literally, the first client would already be
// refused.
void tst_Listener::listenerWithoutConnectionLimitAcceptsAll()
{
    QFETCH(int, maxConnections);
    const ListenerSettings settings = loopbackListener(maxConnections);
    ConnectionListener listener(settings.connectionSettings);
    QVERIFY(listener.setSocketDescriptor(
        createListeningSocket(settings.address.toString(), settings.port)));

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int index = 0; index < 8; ++index)
        clients.push_back(connectedClient(settings.port));

    QTRY_COMPARE(listener.liveConnections(), 8);
    for (const auto& client : clients)
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
}

// The notification is queued and merged: three connections established in one turn give one signal
// on a later turn. A receiver must therefore take connections until it gets null, since one signal
// can stand for several.
void tst_Listener::listenerUpgradesOfOneTurnGiveOneNotificationNewestFirst()
{
    // The extra parentheses make this a variable; without them it would declare a function.
    ConnectionListener listener((ConnectionSettings()));
    QSignalSpy notified(&listener, &ConnectionListener::newWebSocketConnection);
    WebSocketConnection* oldest = unconnectedWebSocketConnection();
    WebSocketConnection* middle = unconnectedWebSocketConnection();
    WebSocketConnection* newest = unconnectedWebSocketConnection();

    listener.onWebSocketConnectionEstablished(oldest);
    listener.onWebSocketConnectionEstablished(middle);
    listener.onWebSocketConnectionEstablished(newest);

    QCOMPARE(notified.count(), 0);
    QTRY_COMPARE(notified.count(), 1);
    // Gives a surplus notification time to arrive before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(notified.count(), 1);
    QCOMPARE(listener.pendingWebSocketConnectionCount(), 3);
    const QList<WebSocketConnection*> taken = { listener.takeLastPendingWebSocketConnection(),
                                                listener.takeLastPendingWebSocketConnection(),
                                                listener.takeLastPendingWebSocketConnection() };
    QCOMPARE(taken, QList<WebSocketConnection*>({ newest, middle, oldest }));
    QVERIFY(listener.takeLastPendingWebSocketConnection() == nullptr);
    // Taking a connection from the listener passes its ownership to the caller.
    qDeleteAll(taken);
}

void tst_Listener::listenerLogsAcceptErrors_data()
{
    QTest::addColumn<int>("socketError");
    QTest::addColumn<QString>("expectedWarning");

    QTest::newRow("resource error")
        << int(QAbstractSocket::SocketResourceError)
        << "Failed to accept connection to client. The local system ran out of resources "
           "(e.g., too many sockets).";
    // When the code has no description, the line still ends with the space that separates the two
    // parts, and the expected text must include it.
    QTest::newRow("code without text") << 23 << "Failed to accept connection to client. ";
}

void tst_Listener::listenerLogsAcceptErrors()
{
    QFETCH(int, socketError);
    QFETCH(QString, expectedWarning);
    const ListenerSettings settings = loopbackListener();
    ConnectionListener listener(settings.connectionSettings);
    QVERIFY(listener.setSocketDescriptor(
        createListeningSocket(settings.address.toString(), settings.port)));

    // Has to precede the emission. The message must match exactly, and the test also fails if it
    // does not arrive.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(expectedWarning));
    // Signals are public in Qt, so the error can be raised without a real accept failure. The
    // listener has to go on listening afterwards.
    emit listener.acceptError(static_cast<QAbstractSocket::SocketError>(socketError));

    QVERIFY(listener.isListening());
}

// Follows two counters through a limit of 2: the listener's live connections, which decide on
// refusals, and the manager's handlers. Two upgraded clients fill the limit, a raw third one is
// refused, and a new client gets in after one has closed.
void tst_Listener::instanceServesUpgradedConnectionsAndCountsThemUntilTheyDisconnect()
{
    const ListenerSettings settings = loopbackListener(2);
    auto instance = listeningInstance(settings);
    QCOMPARE(instance->state(), ServerInstance::Listening);

    auto first = webSocketClient(webSocketUrl(settings));
    auto second = webSocketClient(webSocketUrl(settings));
    QTRY_COMPARE(first->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(second->state(), QAbstractSocket::ConnectedState);
    // The client can be connected before the handler exists, because the listener announces
    // upgraded connections on a later turn.
    QTRY_COMPARE(instance->manager()->handlerCount(), qint64(2));
    QCOMPARE(instance->listener()->liveConnections(), 2);

    auto refused = connectedClient(settings.port);
    QTRY_COMPARE(refused->state(), QAbstractSocket::UnconnectedState);

    // An upgraded connection keeps its place until its socket really disconnects.
    first->close();
    QTRY_COMPARE(instance->listener()->liveConnections(), 1);
    QTRY_COMPARE(instance->manager()->handlerCount(), qint64(1));
    // Opened only after the live count has dropped to 1; before that it would count as a third
    // connection and be refused.
    auto third = webSocketClient(webSocketUrl(settings));
    QTRY_COMPARE(third->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(instance->manager()->handlerCount(), qint64(2));
}

// Feeds the listener a connection whose sockets are already unconnected, as if the peer had left
// between upgrade and hand-over. The instance must delete it without adding a handler to the
// manager.
void tst_Listener::instanceDropsUpgradedConnectionWhoseSocketIsGone()
{
    auto instance = listeningInstance(loopbackListener());
    QPointer<WebSocketConnection> connection = unconnectedWebSocketConnection();

    instance->listener()->onWebSocketConnectionEstablished(connection);

    QTRY_VERIFY2(connection.isNull(), "a connection without socket must be released");
    QCOMPARE(instance->manager()->handlerCount(), qint64(0));
}

void tst_Listener::instanceStopWithoutConnectionsReportsStoppedInsideTheCall()
{
    const ListenerSettings settings = loopbackListener();
    auto instance = listeningInstance(settings);
    QSignalSpy stopped(instance.get(), &ServerInstance::stopped);

    instance->stop();

    QCOMPARE(stopped.count(), 1);
    QCOMPARE(instance->state(), ServerInstance::Stopped);
    // The listener is gone once the instance has stopped, so listener() must not be dereferenced
    // after stop().
    QVERIFY(instance->listener() == nullptr);
    instance->stop();
    QCOMPARE(stopped.count(), 1);
    QTRY_VERIFY2(!acceptsConnections(settings.port), "a stopped instance must not accept");
}

// Checks that a stop says goodbye properly: both clients must get a close frame, and the stop must
// end before the grace period, which shows that the handlers finished by closing rather than by
// being aborted.
void tst_Listener::instanceStopClosesUpgradedConnectionsWithNormalCloseCode()
{
    const ListenerSettings settings = loopbackListener();
    auto instance = listeningInstance(settings);
    auto first = webSocketClient(webSocketUrl(settings));
    auto second = webSocketClient(webSocketUrl(settings));
    QTRY_COMPARE(instance->manager()->handlerCount(), qint64(2));
    QSignalSpy stopped(instance.get(), &ServerInstance::stopped);
    // A socket reports the normal close code also when no close frame came; a close frame
    // announces itself with aboutToClose.
    QSignalSpy firstClosing(first.get(), &QWebSocket::aboutToClose);
    QSignalSpy secondClosing(second.get(), &QWebSocket::aboutToClose);
    QElapsedTimer elapsed;
    elapsed.start();

    instance->stop();

    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY2(elapsed.elapsed() < ConnectionHandlerManager::stopGracePeriodInMs,
             "handlers that close must not wait for the grace period");
    QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(second->state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(!firstClosing.isEmpty() && !secondClosing.isEmpty(),
             "the connections ended without a close frame");
    QCOMPARE(first->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QCOMPARE(second->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QCOMPARE(instance->state(), ServerInstance::Stopped);
}

// Repeats service and orderly stop over TLS. The close frame has to get through the encryption
// before the socket goes, or the client would see the connection end without aboutToClose.
void tst_Listener::tlsInstanceServesAndStopsInOrder()
{
    ListenerSettings settings = loopbackListener();
    settings.connectionSettings.tlsEnabled = true;
    settings.connectionSettings.sslConfiguration = m_serverTls;
    auto instance = listeningInstance(settings);

    auto client = webSocketClient(webSocketUrl(settings, QStringLiteral("wss")), m_clientTls);
    QTRY_COMPARE(client->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(instance->manager()->handlerCount(), qint64(1));
    QSignalSpy stopped(instance.get(), &ServerInstance::stopped);
    QSignalSpy closing(client.get(), &QWebSocket::aboutToClose);

    instance->stop();

    QTRY_COMPARE(stopped.count(), 1);
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(!closing.isEmpty(), "the connection ended without a close frame");
    QCOMPARE(client->closeCode(), QWebSocketProtocol::CloseCodeNormal);
}

QTEST_GUILESS_MAIN(tst_Listener)
#include "tst_listener.moc"
