/*
 * Tests how a server-side WebSocket connection ends or stays open under its time and size limits,
 * and how its sockets are freed afterwards. The connection tests adjust the fixture's short
 * settings, start a server on loopback and connect a client in the same process. They then watch
 * the outcome through signal spies, the client's state and expected log messages. Cases that need
 * a malformed pace or unfinished frames write raw bytes through a plain TCP socket, because
 * QWebSocket sends only whole messages. The last two tests call the deferred socket deletion
 * directly, without a server.
 */
#include "AcceptedConnectionFixture.h"
#include "DeleteSocketLater.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <memory>

using Vorn::Server::ConnectionSettings;
using Vorn::Server::WebSocketConnection;

class WebSocketConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void abortsIdleConnection();
    void abortsMessageSentTooSlowly_data();
    void abortsMessageSentTooSlowly();
    void keepsIdleConnectionWithoutIdleLimit_data();
    void keepsIdleConnectionWithoutIdleLimit();
    void restartsIdleTimeAfterEachMessage();
    void keepsConnectionThatOnlyExchangesPings_data();
    void keepsConnectionThatOnlyExchangesPings();
    void abortsFragmentedMessageSentTooSlowly();
    void refusesMessageAboveSizeLimit();
    void readsSizeLimitAsUnsigned();
    void releasesBothSocketsWhenConnectionEnds_data();
    void releasesBothSocketsWhenConnectionEnds();
    void deletesUnconnectedSocketAtOnce();
    void deletesConnectedSocketOnceDisconnected();

private:
    // Upgrades a QWebSocket client and returns the server's record of it.
    WebSocketConnection* upgrade(AcceptingServer& server, QWebSocket& client);
};

// QVERIFY contains a plain return and so cannot be used in a function with a result. A failed
// upgrade is therefore reported as null after 5 seconds, and callers must check the pointer before
// using it.
WebSocketConnection* WebSocketConnectionTest::upgrade(AcceptingServer& server, QWebSocket& client)
{
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/calc").arg(server.serverPort())));
    QElapsedTimer elapsed;
    elapsed.start();
    // Waiting with qWait keeps the event loop running, which the client's handshake needs to make
    // progress. A blocking sleep here would stall it until the time ran out.
    while (server.webSocketConnections.isEmpty() && elapsed.elapsed() < 5000)
        QTest::qWait(10);
    if (server.webSocketConnections.isEmpty())
        return nullptr;
    return server.webSocketConnections.first();
}

void WebSocketConnectionTest::abortsIdleConnection()
{
    ConnectionSettings settings = shortSettings();
    // With 30 seconds for a request, only the 1-second idle limit can end the connection within
    // the 5 seconds waited below.
    settings.requestTimeoutInSecs = 30;
    settings.connectionTimeoutInSecs = 1;
    AcceptingServer server(settings);
    QVERIFY(server.listenOnLoopback());
    QWebSocket client;
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QVERIFY(upgrade(server, client));
    // The expectation has to be set before the message is logged. It also acts as a check, since
    // Qt Test fails a test whose expected message never arrives.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Connection failed\\. Connection timed out after 1 "
                                            "seconds\\. .*127\\.0\\.0\\.1"));

    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 5000);
}

void WebSocketConnectionTest::abortsMessageSentTooSlowly_data()
{
    QTest::addColumn<int>("connectionTimeout");

    QTest::newRow("no idle limit") << -1;
    // The request time ends long before the idle time that ran when the bytes began.
    QTest::newRow("idle limit far beyond the request limit") << 60;
}

void WebSocketConnectionTest::abortsMessageSentTooSlowly()
{
    // Runs once per row. With 60 seconds of idle time, an abort after about 1 second shows that
    // the request time has taken over once bytes of a message arrive.
    QFETCH(int, connectionTimeout);
    ConnectionSettings settings = shortSettings();
    settings.requestTimeoutInSecs = 1;
    settings.connectionTimeoutInSecs = connectionTimeout;
    AcceptingServer server(settings);
    QVERIFY(server.listenOnLoopback());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(upgradeRequestText());
    QTRY_COMPARE(server.webSocketConnections.size(), 1);
    QByteArray answer;
    // readAll empties the socket buffer, so the pieces are collected in answer across polls.
    // Evaluating the expression again after success only appends whatever arrived since, and the
    // check still holds.
    QTRY_VERIFY((answer += client.readAll()).contains("\r\n\r\n"));
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Connection failed\\. Client failed to send a request "
                                            "in 1 seconds\\. "));

    // Bytes keep arriving, but the message as a whole takes longer than the request time.
    const QByteArray frame = clientBinaryFrame(QByteArray(40, 'x'));
    // Declared before the timer, whose handler refers to it, so that it is still alive when the
    // timer is destroyed.
    int sent = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, &client, [&]() {
        if (sent < frame.size())
            client.write(frame.mid(sent++, 1));
    });
    // One byte every 100 ms means the 40 payload bytes alone need 4 seconds, four times the
    // request limit, while the gap between bytes stays far below it.
    trickle.start(100);
    QElapsedTimer elapsed;
    elapsed.start();

    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 5000);
    // Proves that the abort hit an unfinished message. The next check bounds the time: the first
    // byte leaves after about 0.1 s, so the end is due at about 1.1 s, and 2.5 s leaves room for a
    // slow machine.
    QVERIFY2(sent < frame.size(), "the whole message went out before the abort");
    QVERIFY2(elapsed.elapsed() < 2500, qPrintable(QString::number(elapsed.elapsed())));
}

void WebSocketConnectionTest::keepsIdleConnectionWithoutIdleLimit_data()
{
    QTest::addColumn<int>("requestTimeout");

    QTest::newRow("no limits at all") << -1;
    QTest::newRow("request limit only") << 1;
}

void WebSocketConnectionTest::keepsIdleConnectionWithoutIdleLimit()
{
    QFETCH(int, requestTimeout);
    ConnectionSettings settings = shortSettings();
    settings.requestTimeoutInSecs = requestTimeout;
    settings.connectionTimeoutInSecs = -1;
    AcceptingServer server(settings);
    QVERIFY(server.listenOnLoopback());
    QWebSocket client;
    WebSocketConnection* connection = upgrade(server, client);
    QVERIFY(connection);
    // Spies on the server's socket, so a count means that the message really reached the server.
    QSignalSpy received(connection->webSocket().data(), &QWebSocket::binaryMessageReceived);

    // Longer than every configured limit: nothing may end the idle connection.
    QTest::qWait(1600);
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    client.sendBinaryMessage("still here");

    QTRY_COMPARE(received.count(), 1);
    // Waits past the 1-second request limit again, this time after a complete message. A request
    // time still running after its message had arrived would end the connection here.
    QTest::qWait(1300);
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
}

void WebSocketConnectionTest::restartsIdleTimeAfterEachMessage()
{
    ConnectionSettings settings = shortSettings();
    settings.requestTimeoutInSecs = 30;
    settings.connectionTimeoutInSecs = 2;
    AcceptingServer server(settings);
    QVERIFY(server.listenOnLoopback());
    QWebSocket client;
    WebSocketConnection* connection = upgrade(server, client);
    QVERIFY(connection);
    QSignalSpy received(connection->webSocket().data(), &QWebSocket::binaryMessageReceived);
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer sender;
    connect(&sender, &QTimer::timeout, &client, [&]() {
        // Counts messages received rather than sent. The ticks go out at about 1.2, 2.4 and 3.6 s,
        // each within the 2 seconds of idle time, and then the client falls silent.
        if (received.count() < 3)
            client.sendBinaryMessage("tick");
    });
    sender.start(1200);
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Connection failed\\. Connection timed out after 2 "
                                            "seconds\\. "));

    // The last message at about 3.6 s plus 2 seconds of idle time puts the end near 5.6 s. Without
    // a restart it would come at about 2 s, before the second message.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 10000);
    QCOMPARE(received.count(), 3);
    // Three messages 1.2 s apart kept it alive well past the first two seconds.
    QVERIFY2(elapsed.elapsed() > 5000, qPrintable(QString::number(elapsed.elapsed())));
}

void WebSocketConnectionTest::keepsConnectionThatOnlyExchangesPings_data()
{
    QTest::addColumn<bool>("serverPings");

    QTest::newRow("client pings, server answers") << false;
    QTest::newRow("server pings, client answers") << true;
}

void WebSocketConnectionTest::keepsConnectionThatOnlyExchangesPings()
{
    QFETCH(bool, serverPings);
    ConnectionSettings settings = shortSettings();
    settings.requestTimeoutInSecs = 1;
    settings.connectionTimeoutInSecs = -1;
    AcceptingServer server(settings);
    QVERIFY(server.listenOnLoopback());
    QWebSocket client;
    WebSocketConnection* connection = upgrade(server, client);
    QVERIFY(connection);
    // The pong signal is emitted on the side that sent the ping, so the spy must watch the same
    // socket that pings.
    QWebSocket* pinging = serverPings ? connection->webSocket().data() : &client;
    QSignalSpy pongs(pinging, &QWebSocket::pong);

    // Keep-alive frames carry no message, so they must not start the time of one.
    pinging->ping("keep-alive");
    QTRY_COMPARE(pongs.count(), 1);
    QTest::qWait(1600);

    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
}

void WebSocketConnectionTest::abortsFragmentedMessageSentTooSlowly()
{
    ConnectionSettings settings = shortSettings();
    settings.requestTimeoutInSecs = 1;
    settings.connectionTimeoutInSecs = -1;
    AcceptingServer server(settings);
    QVERIFY(server.listenOnLoopback());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(upgradeRequestText());
    QTRY_COMPARE(server.webSocketConnections.size(), 1);
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Connection failed\\. Client failed to send a request "
                                            "in 1 seconds\\. "));

    // Every frame arrives whole, but the message they make never ends.
    QByteArray fragment = clientBinaryFrame("part");
    // The first byte of a frame holds the final-fragment bit and the opcode. 0x02 is a binary
    // frame with that bit clear, so the receiver must wait for more.
    fragment[0] = char(0x02);
    int sent = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, &client, [&]() {
        client.write(fragment);
        // Later fragments must be continuation frames, opcode 0, again without the final bit. Only
        // this byte changes, so the rest of the frame can be sent again as it is.
        fragment[0] = char(0x00);
        ++sent;
    });
    trickle.start(200);

    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 5000);
    // Fifteen frames at 200 ms would take 3 seconds. If each frame restarted the 1-second limit,
    // the 200 ms gaps would never let it run out.
    QVERIFY2(sent < 15, qPrintable(QString::number(sent)));
}

void WebSocketConnectionTest::refusesMessageAboveSizeLimit()
{
    ConnectionSettings settings = shortSettings();
    // Room for the upgrade request, which the same limit bounds.
    settings.maxRequestSizeInBytes = 1000;
    AcceptingServer server(settings);
    QVERIFY(server.listenOnLoopback());
    QWebSocket client;
    WebSocketConnection* connection = upgrade(server, client);
    QVERIFY(connection);
    QSignalSpy received(connection->webSocket().data(), &QWebSocket::binaryMessageReceived);
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);

    // Exactly 1000 bytes must pass and 1001 must not, so the limit itself is still allowed.
    // Waiting for the first message keeps the two results apart.
    client.sendBinaryMessage(QByteArray(1000, 'a'));
    QTRY_COMPARE(received.count(), 1);
    client.sendBinaryMessage(QByteArray(1001, 'b'));

    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 5000);
    QCOMPARE(received.count(), 1);
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
}

void WebSocketConnectionTest::readsSizeLimitAsUnsigned()
{
    ConnectionSettings settings = shortSettings();
    // Unlike the timeouts, where -1 is used for no limit, this value is read as a 32-bit unsigned
    // number, giving 4294967295.
    settings.maxRequestSizeInBytes = -1;
    AcceptingServer server(settings);
    QVERIFY(server.listenOnLoopback());
    QWebSocket client;
    WebSocketConnection* connection = upgrade(server, client);
    QVERIFY(connection);

    // QWebSocket holds the limits at what it can handle at all.
    QCOMPARE(connection->webSocket()->maxAllowedIncomingMessageSize(),
             qMin(quint64(4294967295u), QWebSocket::maxIncomingMessageSize()));
    QCOMPARE(connection->webSocket()->maxAllowedIncomingFrameSize(),
             qMin(quint64(4294967295u), QWebSocket::maxIncomingFrameSize()));
}

void WebSocketConnectionTest::releasesBothSocketsWhenConnectionEnds_data()
{
    QTest::addColumn<bool>("clientLeavesFirst");

    QTest::newRow("record released first") << false;
    QTest::newRow("client leaves first") << true;
}

void WebSocketConnectionTest::releasesBothSocketsWhenConnectionEnds()
{
    QFETCH(bool, clientLeavesFirst);
    AcceptingServer server(shortSettings());
    QVERIFY(server.listenOnLoopback());
    QWebSocket client;
    WebSocketConnection* connection = upgrade(server, client);
    QVERIFY(connection);
    // A QPointer turns null when its object is destroyed and does not keep it alive, so it can
    // show the deletion without affecting it.
    QPointer<QTcpSocket> rawSocket = connection->rawSocket().data();
    QPointer<QWebSocket> webSocket = connection->webSocket().data();
    // The test deletes the connection itself below, so the server's list must not keep a pointer
    // to it.
    server.webSocketConnections.clear();

    if (clientLeavesFirst) {
        client.abort();
        // Waits until the server side has noticed the loss, so that the connection is deleted with
        // its socket already disconnected. The other row deletes it while the socket is still
        // connected.
        QTRY_COMPARE(rawSocket->state(), QAbstractSocket::UnconnectedState);
        delete connection;
    } else {
        delete connection;
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    }

    QTRY_VERIFY2(rawSocket.isNull(), "the raw socket outlived its connection");
    QTRY_VERIFY2(webSocket.isNull(), "the WebSocket outlived its connection");
}

void WebSocketConnectionTest::deletesUnconnectedSocketAtOnce()
{
    QPointer<QTcpSocket> socket = new QTcpSocket;

    // A socket that was never connected will not emit disconnected, so deletion must not wait for
    // that signal. The null call after it must simply do nothing.
    Vorn::Server::deleteSocketLater(socket);
    Vorn::Server::deleteSocketLater(nullptr);

    QTRY_VERIFY(socket.isNull());
}

void WebSocketConnectionTest::deletesConnectedSocketOnceDisconnected()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QVERIFY(socket->waitForConnected(5000));
    QTRY_VERIFY(listener.hasPendingConnections());
    // The listener is the parent of this socket. Declared after the listener, the pointer is
    // destroyed first, and the socket is not deleted twice.
    std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());

    Vorn::Server::deleteSocketLater(socket);
    // Delivers pending deferred deletions now, so a deletion requested too early would show in the
    // next check instead of passing unnoticed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(!socket.isNull(), "a connected socket was deleted before it disconnected");
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

    peer->close();

    QTRY_VERIFY(socket.isNull());
}

// Runs the tests with an event loop but no GUI. The moc include below is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(WebSocketConnectionTest)
#include "tst_websocketconnection.moc"
