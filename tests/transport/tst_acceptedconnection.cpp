/*
 * Drives the server's accepted-connection path over loopback: a client socket connects to an
 * AcceptingServer, and the test checks whether the connection was upgraded to a WebSocket or
 * closed as a failure. The connection tests start from shortSettings(), change the settings they
 * are about and pass the result to startServer(). They then wait with QTRY macros, which keep the
 * event loop running so that sockets and timers can make progress. Outcomes are read from the
 * server's lists and failure count, and from m_errors, which the installed error handler fills and
 * init() empties. The certificate is made once, before the first test, because the TLS tests share
 * it.
 */
#include "AcceptedConnectionFixture.h"
#include "ErrorHandler.h"
#include "SocketErrorDescription.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using Vorn::Server::ConnectionSettings;

namespace {

// The test certificate is self-signed.
QSslConfiguration trustingClientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // With VerifyNone the client completes the handshake without checking who signed the
    // certificate; the traffic is still encrypted. Only this copy changes, so the process-wide
    // default configuration keeps its own verify mode.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, with init() before each run. The helpers stand
// under plain private so that they are not taken for tests.
class AcceptedConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void upgradesPlainWebSocket_data();
    void upgradesPlainWebSocket();
    void upgradesTlsWebSocket();
    void setsLowDelayAndKeepAliveOnTlsSocketOnly_data();
    void setsLowDelayAndKeepAliveOnTlsSocketOnly();
    void readsRequestSentWithTlsHandshake();
    void failsPlainTextOnTlsListener();
    void closesRefusedRequestsWithoutAnswer_data();
    void closesRefusedRequestsWithoutAnswer();
    void refusesEndlessRequestBeyondLimit();
    void timesOutIncompleteRequest();
    void timesOutTlsHandshake();
    void waitsForSlowRequestWithoutRequestLimit();
    void appliesProxyHeaders_data();
    void appliesProxyHeaders();
    void describesSocketErrors_data();
    void describesSocketErrors();

private:
    // Returns null when the server cannot listen. QVERIFY cannot report that inside the helper,
    // because it leaves the function with a bare return, so callers check the pointer themselves.
    std::unique_ptr<AcceptingServer> startServer(const ConnectionSettings& settings);
    // Sends the bytes on a raw socket and waits until the server ends the connection.
    void expectClosedWithoutAnswer(AcceptingServer& server, const QByteArray& request,
                                   QByteArray* answer);

    // The installed error handler writes here through a pointer, so this list must outlive its use
    // by the handler; cleanupTestCase() ends that use.
    QList<Vorn::ErrorInfo> m_errors;
    // QTemporaryDir deletes its directory when it is destroyed, so as a member it keeps the
    // generated files for the whole run.
    QTemporaryDir m_certificateDirectory;
    QSslConfiguration m_tlsConfiguration;
};

void AcceptedConnectionTest::initTestCase()
{
    Vorn::setErrorHandler(new RecordingErrorHandler(&m_errors));
    // A failure in initTestCase() makes Qt Test skip the test functions, so a broken setup shows
    // up once, here, and not as a series of failed handshakes.
    QVERIFY(m_certificateDirectory.isValid());
    m_tlsConfiguration = makeServerTlsConfiguration(m_certificateDirectory);
    QVERIFY2(!m_tlsConfiguration.localCertificate().isNull(),
             "openssl could not generate a certificate");
}

void AcceptedConnectionTest::init()
{
    // Runs before each data row as well, so a check for exactly one error counts only what the
    // current row caused.
    m_errors.clear();
}

void AcceptedConnectionTest::cleanupTestCase()
{
    // Takes the handler out of use while m_errors still exists. An error reported after the test
    // object is gone would otherwise be written to a destroyed list.
    Vorn::setErrorHandler(nullptr);
}

std::unique_ptr<AcceptingServer>
AcceptedConnectionTest::startServer(const ConnectionSettings& settings)
{
    auto server = std::make_unique<AcceptingServer>(settings);
    if (!server->listenOnLoopback())
        return nullptr;
    return server;
}

// A failing QVERIFY returns from this helper only, not from the test that called it. Callers must
// therefore check QTest::currentTestFailed() before they go on. The received bytes are handed back
// unjudged, so a caller that expects silence compares them itself.
void AcceptedConnectionTest::expectClosedWithoutAnswer(AcceptingServer& server,
                                                       const QByteArray& request,
                                                       QByteArray* answer)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    // write() only queues the bytes; they leave while the event loop runs in the wait below.
    client.write(request);
    // Bytes that arrived before the close stay readable in the socket's buffer, so a single
    // readAll() after the disconnect yields all that the server sent.
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 5000);
    *answer = client.readAll();
    // Exactly one failure is expected: a connection that reports its failure twice is caught here
    // as well as one that never does.
    QCOMPARE(server.failures, 1);
    QVERIFY2(server.webSocketConnections.isEmpty(), "the connection was upgraded");
}

void AcceptedConnectionTest::upgradesPlainWebSocket_data()
{
    QTest::addColumn<bool>("withTlsConfiguration");
    QTest::newRow("default configuration") << false;
    // The flag, not the configuration, turns TLS on.
    QTest::newRow("TLS configuration, TLS off") << true;
}

void AcceptedConnectionTest::upgradesPlainWebSocket()
{
    QFETCH(bool, withTlsConfiguration);
    ConnectionSettings settings = shortSettings();
    // tlsEnabled is left alone in both rows, so the second row shows that a filled-in certificate
    // by itself does not make the server expect a handshake.
    if (withTlsConfiguration)
        settings.sslConfiguration = m_tlsConfiguration;
    auto server = startServer(settings);
    QVERIFY(server);
    QWebSocket client;
    // The spy must exist before open(), since it records only signals emitted after its creation.
    QSignalSpy connected(&client, &QWebSocket::connected);

    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/calc").arg(server->serverPort())));

    QTRY_COMPARE(connected.count(), 1);
    // The two ends learn of the upgrade at different moments, so the server side gets its own
    // wait.
    QTRY_COMPARE(server->webSocketConnections.size(), 1);
    QCOMPARE(server->failures, 0);
    Vorn::Server::WebSocketConnection* connection = server->webSocketConnections.first();
    QVERIFY(connection->rawSocket());
    // QSslSocket derives from QTcpSocket, so the pointer type alone says nothing; only the failed
    // cast shows that the socket is a plain one.
    QVERIFY(!qobject_cast<QSslSocket*>(connection->rawSocket().data()));
    QCOMPARE(connection->webSocket()->state(), QAbstractSocket::ConnectedState);
    // The server's peer is the client, so the ports are compared crosswise: the peer port seen by
    // the server is the client's local port.
    QCOMPARE(connection->connectionInfo().peerPort(), client.localPort());
    QCOMPARE(connection->connectionInfo().localPort(), server->serverPort());
    QCOMPARE(connection->connectionInfo().peerIp(), QStringLiteral("127.0.0.1"));
    QVERIFY(connection->connectionInfo().proxyIp().isEmpty());
    // Waited for, not checked at once, because the release may need another turn of the event
    // loop.
    QTRY_VERIFY2(server->connections.first().isNull(), "accepted connection was not released");
    QVERIFY(m_errors.isEmpty());

    // The WebSocket carries messages both ways after the upgrade.
    QSignalSpy received(connection->webSocket().data(), &QWebSocket::binaryMessageReceived);
    client.sendBinaryMessage("ping");
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toByteArray(), QByteArray("ping"));
}

void AcceptedConnectionTest::upgradesTlsWebSocket()
{
    ConnectionSettings settings = shortSettings();
    settings.tlsEnabled = true;
    settings.sslConfiguration = m_tlsConfiguration;
    auto server = startServer(settings);
    QVERIFY(server);
    QWebSocket client;
    // Must be set before open(), which starts the handshake; with the default configuration the
    // client would reject the self-signed certificate.
    client.setSslConfiguration(trustingClientConfiguration());
    QSignalSpy connected(&client, &QWebSocket::connected);

    client.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/calc").arg(server->serverPort())));

    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    QTRY_COMPARE(server->webSocketConnections.size(), 1);
    auto* sslSocket
        = qobject_cast<QSslSocket*>(server->webSocketConnections.first()->rawSocket().data());
    QVERIFY2(sslSocket, "the raw socket of a TLS listener is not a QSslSocket");
    // The type alone is not enough: a QSslSocket can also run unencrypted, so the finished
    // handshake is checked too.
    QVERIFY(sslSocket->isEncrypted());
    QCOMPARE(server->failures, 0);
}

void AcceptedConnectionTest::setsLowDelayAndKeepAliveOnTlsSocketOnly_data()
{
    QTest::addColumn<bool>("tls");

    QTest::newRow("TLS socket") << true;
    QTest::newRow("plain socket") << false;
}

void AcceptedConnectionTest::setsLowDelayAndKeepAliveOnTlsSocketOnly()
{
    QFETCH(bool, tls);
    ConnectionSettings settings = shortSettings();
    settings.tlsEnabled = tls;
    if (tls)
        settings.sslConfiguration = m_tlsConfiguration;
    auto server = startServer(settings);
    QVERIFY(server);
    QWebSocket client;
    client.setSslConfiguration(trustingClientConfiguration());
    // The scheme has to match the listener: wss for the TLS row, ws for the plain one. The
    // client's TLS configuration above has no effect on a ws URL.
    client.open(QUrl(QStringLiteral("%1://127.0.0.1:%2/calc")
                         .arg(tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                         .arg(server->serverPort())));
    QTRY_COMPARE_WITH_TIMEOUT(server->webSocketConnections.size(), 1, 10000);

    // Read back from the kernel: what the socket object believes it set does not count.
    const int descriptor
        = int(server->webSocketConnections.first()->rawSocket()->socketDescriptor());
    // socketDescriptor() gives -1 for a socket without a native handle, and getsockopt() would
    // then fail for a reason that has nothing to do with the options.
    QVERIFY(descriptor >= 0);
    int keepAlive = -1;
    int noDelay = -1;
    socklen_t size = sizeof keepAlive;
    QCOMPARE(::getsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size), 0);
    // getsockopt() overwrites the length with the number of bytes it stored, so the variable is
    // set again before the second call.
    size = sizeof noDelay;
    QCOMPARE(::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    // The kernel may report an enabled option as any non-zero value, so only zero or non-zero is
    // compared. In the plain row both options must be off, which fails if the TLS-only setup is
    // ever applied to plain sockets.
    QCOMPARE(keepAlive != 0, tls);
    QCOMPARE(noDelay != 0, tls);
}

void AcceptedConnectionTest::readsRequestSentWithTlsHandshake()
{
    ConnectionSettings settings = shortSettings();
    settings.tlsEnabled = true;
    settings.sslConfiguration = m_tlsConfiguration;
    auto server = startServer(settings);
    QVERIFY(server);
    // A raw QSslSocket is used because QWebSocket sends its upgrade request by itself and gives no
    // control over when that happens.
    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);

    // Written before the handshake ends, so it may arrive together with its last bytes.
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->serverPort());
    // QSslSocket holds bytes written before encryption starts and sends them once the handshake is
    // done. A server that waits only for new data after the handshake could miss a request that is
    // already buffered.
    client.write(upgradeRequestText());

    QTRY_COMPARE_WITH_TIMEOUT(server->webSocketConnections.size(), 1, 10000);
    QCOMPARE(server->failures, 0);
    QByteArray answer;
    // QTRY_VERIFY evaluates its expression repeatedly, so += gathers an answer that comes in
    // pieces until the blank line that ends the headers.
    QTRY_VERIFY((answer += client.readAll()).contains("\r\n\r\n"));
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
}

void AcceptedConnectionTest::failsPlainTextOnTlsListener()
{
    ConnectionSettings settings = shortSettings();
    settings.tlsEnabled = true;
    settings.sslConfiguration = m_tlsConfiguration;
    auto server = startServer(settings);
    QVERIFY(server);
    // Must be registered before the message is logged. It is also a check: Qt Test fails the test
    // if the announced message never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Connection failed\\. .*127\\.0\\.0\\.1"));

    QByteArray answer;
    // The request itself is valid, so the missing handshake is what makes it fail. The answer is
    // not examined here.
    expectClosedWithoutAnswer(*server, upgradeRequestText(), &answer);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(m_errors.size(), 1);
    // Compared as text, because this is a socket error with its own wording and not one of the
    // ConnectionError codes that the other tests pass to makeErrorInfo().
    QCOMPARE(m_errors.first().description(),
             QStringLiteral("Socket error. The SSL/TLS handshake failed, so the connection was "
                            "closed."));
}

void AcceptedConnectionTest::closesRefusedRequestsWithoutAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    // The connection error the error handler receives, or -1 when it hears of nothing.
    QTest::addColumn<int>("expectedError");

    const int invalidRequest = Vorn::InvalidHttpRequestError;
    QTest::newRow("plain GET") << QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n") << -1;
    // This row and the next ones change or drop one header of an otherwise valid request, so a
    // refusal can be traced to that header. If replace() found nothing to change, the request
    // would stay valid, be upgraded and fail the row.
    QTest::newRow("connection lists keep-alive first") << QByteArray(
        upgradeRequestText().replace("Connection: Upgrade", "Connection: keep-alive, Upgrade"))
                                                       << -1;
    QTest::newRow("upgrade with capital W")
        << QByteArray(upgradeRequestText().replace("websocket", "Websocket")) << -1;
    QTest::newRow("no key") << QByteArray(upgradeRequestText().replace(
        "Sec-WebSocket-Key: "
        "dGhlIHNhbXBsZSBub25jZQ==\r\n",
        "")) << -1;
    QTest::newRow("no websocket version")
        << QByteArray(upgradeRequestText().replace("Sec-WebSocket-Version: 13\r\n", "")) << -1;
    // The WebSocket server would answer these with "400 Bad Request".
    QTest::newRow("websocket version 8") << QByteArray(
        upgradeRequestText().replace("Sec-WebSocket-Version: 13", "Sec-WebSocket-Version: 8"))
                                         << -1;
    QTest::newRow("websocket version 14") << QByteArray(
        upgradeRequestText().replace("Sec-WebSocket-Version: 13", "Sec-WebSocket-Version: 14"))
                                          << -1;
    QTest::newRow("OPTIONS method") << QByteArray("OPTIONS / HTTP/1.1\r\n\r\n") << invalidRequest;
    QTest::newRow("HEAD method") << QByteArray("HEAD / HTTP/1.1\r\n\r\n") << invalidRequest;
    // Expected to end silently like the plain GET, whereas OPTIONS and HEAD above are reported as
    // invalid requests.
    QTest::newRow("word beginning with GET")
        << QByteArray("GETX / HTTP/1.1\r\nHost: localhost\r\n\r\n") << -1;
    // The two spaces after GET are the fault in this line.
    QTest::newRow("malformed request line")
        << QByteArray("GET  / HTTP/1.1\r\n\r\n") << invalidRequest;
    // The 9000 bytes of padding must stay above the size limit in shortSettings(). With a limit
    // raised past the whole request, this would be a valid upgrade and the row would fail.
    QTest::newRow("oversize request")
        << upgradeRequestText("X-Padding: " + QByteArray(9000, 'a') + "\r\n") << invalidRequest;
    // The length is given because the bytes contain zeros. Without it the constructor would stop
    // at the first zero and keep only four of the seven bytes.
    QTest::newRow("binary garbage")
        << QByteArray("\x16\x03\x01\x02\x00\x01\x00", 7) << invalidRequest;
    // Bytes behind the upgrade request would reach the WebSocket as frames.
    QTest::newRow("frame sent with the upgrade request")
        << upgradeRequestText() + clientBinaryFrame("early") << invalidRequest;
    QTest::newRow("second request pipelined")
        << upgradeRequestText() + upgradeRequestText() << invalidRequest;
    // The body has exactly the announced five bytes, so the request is consistent in itself and is
    // refused only for carrying data behind its headers.
    QTest::newRow("upgrade request with a body")
        << upgradeRequestText("Content-Length: 5\r\n") + "hello" << invalidRequest;
}

void AcceptedConnectionTest::closesRefusedRequestsWithoutAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(int, expectedError);
    auto server = startServer(shortSettings());
    QVERIFY(server);

    QByteArray answer;
    expectClosedWithoutAnswer(*server, request, &answer);
    // Without this return, a failure inside the helper would be followed by checks on an answer
    // that may never have been filled.
    if (QTest::currentTestFailed())
        return;

    QVERIFY2(answer.isEmpty(), answer.constData());
    if (expectedError < 0) {
        // The message argument may be evaluated even when the check passes, and first() must not
        // be called on an empty list, hence the second isEmpty().
        QVERIFY2(m_errors.isEmpty(),
                 qPrintable(m_errors.isEmpty() ? QString() : m_errors.first().description()));
    } else {
        QCOMPARE(m_errors.size(), 1);
        QCOMPARE(m_errors.first(), Vorn::makeErrorInfo(Vorn::ConnectionError(expectedError)));
    }
}

void AcceptedConnectionTest::refusesEndlessRequestBeyondLimit()
{
    ConnectionSettings settings = shortSettings();
    // Far longer than the five seconds the helper waits, so only the size limit can close the
    // connection in time for the test to pass.
    settings.requestTimeoutInSecs = 30;
    settings.maxRequestSizeInBytes = 1024;
    auto server = startServer(settings);
    QVERIFY(server);

    // A header line that never ends is refused once it passes the limit, not at the time-out.
    QByteArray answer;
    // Sends 19 bytes of request line and header start plus 65536 bytes of value, 65555 in all
    // against a limit of 1024, with no line end after the value. A server that checked the size
    // only at complete lines would go on reading.
    expectClosedWithoutAnswer(*server, "GET / HTTP/1.1\r\nX: " + QByteArray(64 * 1024, 'a'),
                              &answer);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(m_errors.first(), Vorn::makeErrorInfo(Vorn::InvalidHttpRequestError));
}

void AcceptedConnectionTest::timesOutIncompleteRequest()
{
    auto server = startServer(shortSettings());
    QVERIFY(server);
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Failed to parse HTTP request\\. Connection timed "
                                            "out after 1 seconds\\. .*127\\.0\\.0\\.1"));

    QByteArray answer;
    // A correct beginning of a request gives the server no ground to refuse it, so it has to wait
    // for more until the one-second limit ends the connection.
    expectClosedWithoutAnswer(*server, "GET /", &answer);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(m_errors.first(), Vorn::makeErrorInfo(Vorn::RequestTimeoutError));
}

void AcceptedConnectionTest::timesOutTlsHandshake()
{
    ConnectionSettings settings = shortSettings();
    settings.tlsEnabled = true;
    settings.sslConfiguration = m_tlsConfiguration;
    auto server = startServer(settings);
    QVERIFY(server);
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Connection failed\\. Ssl handshake timed out after 1 "
                                            "seconds\\. "));

    // A plain client that never starts the TLS handshake.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server->serverPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 5000);

    QCOMPARE(server->failures, 1);
    QCOMPARE(m_errors.size(), 1);
    // Tells the two time-outs apart: a connection stuck in the handshake must not be reported as
    // RequestTimeoutError.
    QCOMPARE(m_errors.first(), Vorn::makeErrorInfo(Vorn::SslHandshakeTimeoutError));
}

void AcceptedConnectionTest::waitsForSlowRequestWithoutRequestLimit()
{
    ConnectionSettings settings = shortSettings();
    // Lifts only the limit on receiving the request; the other limits from shortSettings() stay in
    // force and must not end the connection either.
    settings.requestTimeoutInSecs = -1;
    auto server = startServer(settings);
    QVERIFY(server);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server->serverPort());
    QVERIFY(client.waitForConnected(5000));
    const QByteArray request = upgradeRequestText();

    // The rest of the request comes well after any of the one-second limits.
    client.write(request.left(10));
    // The client is the timer's context object, so a test that returns early destroys it and the
    // callback never runs on dead references. left(10) and mid(10) meet at the same offset, so the
    // two parts make up the request without gap or overlap.
    QTimer::singleShot(1600, &client, [&client, &request]() { client.write(request.mid(10)); });

    // The wait has to cover the 1600 ms delay and the upgrade that follows.
    QTRY_COMPARE_WITH_TIMEOUT(server->webSocketConnections.size(), 1, 6000);
    QCOMPARE(server->failures, 0);
    QTRY_VERIFY(client.bytesAvailable() > 0);
    QVERIFY2(client.readAll().startsWith("HTTP/1.1 101"), "no switching-protocols answer");
}

void AcceptedConnectionTest::appliesProxyHeaders_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("proxyIp");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<QString>("proxiedIp");
    QTest::addColumn<int>("proxiedPort");
    QTest::addColumn<QStringList>("warnings");

    // Part of each row in which at least one header is present, even if some values are invalid.
    // The row without headers does not expect it.
    const QString fetched
        = QStringLiteral("^Fetched proxy information from HTTP request headers\\. ");
    QTest::newRow("all four") << QByteArray("X-Proxy-Ip: 10.1.2.3\r\nX-Proxy-Port: 8080\r\n"
                                            "X-Client-Ip: 2001:db8::1\r\nX-Client-Port: 5555\r\n")
                              << "10.1.2.3" << 8080 << "2001:db8::1" << 5555
                              << QStringList { fetched };
    QTest::newRow("last proxied address wins")
        << QByteArray("X-Proxy-Ip: 10.1.2.3\r\nX-Proxy-Port: 8080\r\n"
                      "X-Client-Ip: 192.0.2.1\r\nX-Client-Ip: 192.0.2.2\r\n"
                      "X-Client-Port: 5555\r\n")
        << "10.1.2.3" << 8080 << "192.0.2.2" << 5555 << QStringList { fetched };
    // The values just outside the valid range of 1 to 65535. Each gives a warning and leaves its
    // port at 0, while the addresses are still taken and the upgrade goes ahead.
    QTest::newRow("port 0 and 65536")
        << QByteArray("X-Proxy-Ip: 10.1.2.3\r\nX-Proxy-Port: 0\r\n"
                      "X-Client-Ip: 192.0.2.1\r\nX-Client-Port: 65536\r\n")
        << "10.1.2.3" << 0 << "192.0.2.1" << 0
        << QStringList { "^Server received X-Proxy-Port http header containing proxy port "
                         "but 0 is not a valid port\\.$",
                         "^Server received X-Client-Port http header containing proxied port "
                         "but 65536 is not a valid port\\.$",
                         fetched };
    // The fields are judged one by one: the bad address leaves proxyIp empty, yet port 8080 from
    // the same proxy is kept.
    QTest::newRow("invalid address")
        << QByteArray("X-Proxy-Ip: not-an-ip\r\nX-Proxy-Port: 8080\r\n"
                      "X-Client-Ip: 192.0.2.1\r\nX-Client-Port: 5555\r\n")
        << "" << 8080 << "192.0.2.1" << 5555
        << QStringList { "^Server received X-Proxy-Ip http header containing proxy IP but "
                         "not-an-ip is not a valid IP\\.$",
                         fetched };
    // Each configured header that is absent brings its own warning, but the connection is still
    // upgraded, with empty addresses and zero ports.
    QTest::newRow("all missing")
        << QByteArray() << "" << 0 << "" << 0
        << QStringList { "^Server has been configured to receive X-Proxy-Ip http header "
                         "containing proxy IP but header is missing from request\\.$",
                         "^Server has been configured to receive X-Proxy-Port http header "
                         "containing proxy port but header is missing from request\\.$",
                         "^Server has been configured to receive X-Client-Ip http header "
                         "containing proxied IP but header is missing from request\\.$",
                         "^Server has been configured to receive X-Client-Port http header "
                         "containing proxied port but header is missing from request\\.$" };
}

void AcceptedConnectionTest::appliesProxyHeaders()
{
    QFETCH(QByteArray, headers);
    QFETCH(QString, proxyIp);
    QFETCH(int, proxyPort);
    QFETCH(QString, proxiedIp);
    QFETCH(int, proxiedPort);
    QFETCH(QStringList, warnings);
    ConnectionSettings settings = shortSettings();
    settings.proxyAddressHeader = QStringLiteral("X-Proxy-Ip");
    settings.proxyPortHeader = QStringLiteral("X-Proxy-Port");
    settings.proxiedAddressHeader = QStringLiteral("X-Client-Ip");
    settings.proxiedPortHeader = QStringLiteral("X-Client-Port");
    auto server = startServer(settings);
    QVERIFY(server);
    // Registered before the client connects, since the warnings are logged while the request is
    // handled. A listed warning that never appears fails the row.
    for (const QString& warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server->serverPort());
    QVERIFY(client.waitForConnected(5000));

    client.write(upgradeRequestText(headers));

    QTRY_COMPARE(server->webSocketConnections.size(), 1);
    const Vorn::ConnectionInfo info = server->webSocketConnections.first()->connectionInfo();
    QCOMPARE(info.proxyIp(), proxyIp);
    // QCOMPARE needs both sides to have the same type, so the port is widened to the int of the
    // data column.
    QCOMPARE(int(info.proxyPort()), proxyPort);
    QCOMPARE(info.proxiedIp(), proxiedIp);
    QCOMPARE(int(info.proxiedPort()), proxiedPort);
    // Header values must not replace the TCP endpoints: peer and local port still describe the
    // direct connection, whatever the headers claim.
    QCOMPARE(info.peerPort(), client.localPort());
    QCOMPARE(info.localPort(), server->serverPort());
}

void AcceptedConnectionTest::describesSocketErrors_data()
{
    QTest::addColumn<int>("socketError");
    QTest::addColumn<QString>("description");

    // UnknownSocketError has the value -1, so a lookup that used the code directly as an index
    // would go wrong on this row.
    QTest::newRow("unknown") << int(QAbstractSocket::UnknownSocketError)
                             << QStringLiteral("An unidentified error occurred.");
    QTest::newRow("remote closed") << int(QAbstractSocket::RemoteHostClosedError)
                                   << QStringLiteral("The remote host closed the connection.");
    QTest::newRow("resource") << int(QAbstractSocket::SocketResourceError)
                              << QStringLiteral("The local system ran out of resources (e.g., too "
                                                "many sockets).");
    // The highest socket error Qt defines is 22 and the lowest is -1, so 23 and -2 lie one step
    // outside at either end. Both must give an empty text and not a read outside the table.
    QTest::newRow("beyond table") << 23 << QString();
    QTest::newRow("below table") << -2 << QString();
}

void AcceptedConnectionTest::describesSocketErrors()
{
    QFETCH(int, socketError);
    QFETCH(QString, description);

    // The column holds a plain int so that values outside the enum can be tested too; the cast
    // turns them into the parameter type.
    QCOMPARE(Vorn::Server::socketErrorDescription(QAbstractSocket::SocketError(socketError)),
             description);
}

// Creates a QCoreApplication, which supplies the event loop for sockets and timers without needing
// a display.
QTEST_GUILESS_MAIN(AcceptedConnectionTest)
#include "tst_acceptedconnection.moc"
