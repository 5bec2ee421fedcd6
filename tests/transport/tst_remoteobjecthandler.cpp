/*
 * Drives the server's connection handler with clients over loopback and checks how connections
 * end: the error recorded, the warning logged and the close code the client sees. A typical test
 * adjusts the server's settings, connects a client, creates an endpoint, instantiates a remote
 * object and then provokes one ending. The log and the error records are shared by the whole
 * process, so init() empties them and starts a new server before each run. A close code of 1000
 * marks an orderly end with a close frame, -1 a connection dropped without one.
 */
#include "HandlerTestSupport.h"
#include "TestServer.h"
#include "WebSocketTestFrames.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <stdexcept>

using Vorn::ErrorInfo;
using Vorn::QObjectEndpoint;

namespace {

// The client's receiving end for forwarded signals. One slot records what arrives, the other
// throws, so that a signal can be delivered and still fail on the client.
class LocalPeer : public QObject
{
    Q_OBJECT

public slots:
    void onText(const QString& text) { texts.append(text); }
    void onTextThrowing(const QString&) { throw std::runtime_error("refused"); }

public:
    QStringList texts;
};

// Builds the expected error the same way for all comparisons, so that they rest on the error code
// and not on a text repeated in the tests.
ErrorInfo connectionError(Vorn::ConnectionError code)
{
    return Vorn::makeErrorInfo(code);
}

// Descriptions, so that a failure shows which errors arrived.
QStringList handledErrors()
{
    QStringList errors;
    for (const auto& record : qAsConst(RecordingErrorHandler::records()))
        errors.append(Vorn::errorInfoDescription(record.errorInfo));
    return errors;
}

// The beginning of the warning for a failed connection, ending with the space after the
// description. It is meant for prefix matching, because the logged line may go on.
QString failedLine(Vorn::ConnectionError code)
{
    return QStringLiteral("Vorn connection failed. ")
        + Vorn::errorInfoDescription(connectionError(code)) + QLatin1Char(' ');
}

// Tells that at least one warning starts with the prefix, not how many do. Tests that care about
// duplicates count the lines themselves.
bool hasWarningStartingWith(const QString& prefix)
{
    for (const QString& line : LogCapture::messages(QtWarningMsg)) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

class tst_RemoteObjectHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void endsConnectionWithoutFirstEndpointAfterHandshakeTimeout();
    void countsInstantiationDeadlineFromEndpointCreation();
    void servesSlotCallsAndSignalsOfInstantiatedObject();
    void refusesEndpointBeyondRemoteObjectLimit();
    void endsConnectionWhenLastRemoteObjectEndsQuietly_data();
    void endsConnectionWhenLastRemoteObjectEndsQuietly();
    void failedSlotCallEndsEveryRemoteObjectOfConnection();
    void failedForwardedSignalEndsConnectionWithClientError();
    void limitsSignalSlotConnectionsPerRemoteObject_data();
    void limitsSignalSlotConnectionsPerRemoteObject();
    void refusesSecondInstantiationOnOneEndpoint();
    void reportsClientCloseAsClosedConnection_data();
    void reportsClientCloseAsClosedConnection();
    void closeAndAbortEndHandlerOnce_data();
    void closeAndAbortEndHandlerOnce();
    void handlerOnGoneWebSocketFinishesInsideClose();
    void reportsTimeOutWithItsOwnCode_data();
    void capsInflatedMessageAtRequestSizeLimit_data();
    void capsInflatedMessageAtRequestSizeLimit();
    void abortsClientThatPingsAndNeverReads_data();
    void abortsClientThatPingsAndNeverReads();
    void abortsClientThatNeverReadsWhatItAskedFor_data();
    void abortsClientThatNeverReadsWhatItAskedFor();
    void reportsTimeOutWithItsOwnCode();

private:
    // Opens a client stack and waits until the server has made its handler.
    bool connectPeer(ClientPeer& peer, bool bare = false);
    QByteArray connectSignal(const QSharedPointer<QObjectEndpoint>& endpoint,
                             const QByteArray& objectId, LocalPeer* localPeer);

    // Replaced in init() and destroyed in cleanup(), so settings changed by one test do not reach
    // the next.
    QScopedPointer<HandlerTestServer> server;
};

void tst_RemoteObjectHandler::initTestCase()
{
    LogCapture::install();
    RecordingErrorHandler::install();
}

// Runs before each data row as well as each plain test. If the server cannot start, the check
// fails and Qt Test skips the test function.
void tst_RemoteObjectHandler::init()
{
    LogCapture::clear();
    RecordingErrorHandler::records().clear();
    server.reset(new HandlerTestServer);
    QVERIFY(server->start());
}

void tst_RemoteObjectHandler::cleanup()
{
    // The server goes first, so that whatever its destruction leaves to deleteLater() is deleted
    // by the next line, still within this test.
    server.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The spy is set up before the client opens, so the handler's creation cannot be missed. True says
// that the server has its handler; the client's own socket may still be finishing the handshake.
// Returns false after 5 seconds.
bool tst_RemoteObjectHandler::connectPeer(ClientPeer& peer, bool bare)
{
    QSignalSpy created(server.data(), &HandlerTestServer::handlerCreated);
    peer.open(server->url(), bare);
    return created.wait(5000);
}

// Registers the receiver to get an id for it, then asks for the connection and waits until it is
// confirmed. An empty result means that no confirmation came within 5 seconds. The receiver stays
// the caller's and must outlive its use by the endpoint.
QByteArray tst_RemoteObjectHandler::connectSignal(const QSharedPointer<QObjectEndpoint>& endpoint,
                                                  const QByteArray& objectId, LocalPeer* localPeer)
{
    QSignalSpy connected(endpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    const QByteArray localId = endpoint->addLocalObject(localPeer);
    // The leading digits are the ones that Qt's SIGNAL() and SLOT() macros put before a signature:
    // 2 for a signal, 1 for a slot.
    const QByteArray connectionId
        = endpoint->requestConnection(objectId, "2greeted(QString)", localId, "1onText(QString)");
    if (!connected.wait(5000))
        return QByteArray();
    return connectionId;
}

// The client connects but does not create an endpoint, so the handshake limit of 1 second has to
// end the connection with a close frame and exactly one recorded error.
void tst_RemoteObjectHandler::endsConnectionWithoutFirstEndpointAfterHandshakeTimeout()
{
    server->vornSettings.vornHandshakeTimeoutInSecs = 1;
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(connectPeer(peer, true));

    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    // The clock starts before the client connects, so the measured time can only be longer than
    // the server's. The 100 ms below the limit leave room for a coarse timer.
    QVERIFY2(elapsed.elapsed() >= 900, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(peer.closeCode, 1000);
    QVERIFY2(hasWarningStartingWith(failedLine(Vorn::VornHandshakeTimeoutError)),
             qPrintable(LogCapture::messages(QtWarningMsg).join(QLatin1Char('\n'))));
    QTRY_COMPARE(handledErrors(), onlyError(Vorn::VornHandshakeTimeoutError));
    QCOMPARE(server->finishedHandlers, 1);
}

// The deadline must start anew with the endpoint. With a limit of 2 seconds and an endpoint made
// after 1.2 seconds, the end is due about 3.2 seconds after connecting. Were it still counted from
// the connection, it would come 0.8 seconds after the endpoint and miss the 1.8 seconds required
// below.
void tst_RemoteObjectHandler::countsInstantiationDeadlineFromEndpointCreation()
{
    server->vornSettings.vornHandshakeTimeoutInSecs = 2;
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));

    QElapsedTimer sinceEndpoint;
    QTimer::singleShot(1200, &peer, [&] {
        peer.createEndpoint();
        sinceEndpoint.start();
    });

    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 8000);
    // The timer is valid only if the endpoint was created; otherwise the connection ended earlier
    // and the elapsed time below would mean nothing.
    QVERIFY(sinceEndpoint.isValid());
    QVERIFY2(sinceEndpoint.elapsed() >= 1800,
             qPrintable(QStringLiteral("ended %1 ms after the endpoint was made")
                            .arg(sinceEndpoint.elapsed())));
    QCOMPARE(peer.closeCode, 1000);
    QTRY_COMPARE(handledErrors(), onlyError(Vorn::VornHandshakeTimeoutError));
}

// One call to greet is observed twice: as the answer to the request and, through the connected
// signal, as text in the local peer. Afterwards the handler must still be alive and no error
// recorded.
void tst_RemoteObjectHandler::servesSlotCallsAndSignalsOfInstantiatedObject()
{
    ClientPeer peer;
    QVERIFY(connectPeer(peer));
    const auto endpoint = peer.createEndpoint();
    const QByteArray objectId = ClientPeer::instantiate(endpoint, server->url());
    QVERIFY(!objectId.isEmpty());

    LocalPeer localPeer;
    QVERIFY(!connectSignal(endpoint, objectId, &localPeer).isEmpty());
    QVariant result;
    connect(endpoint.data(), &QObjectEndpoint::slotCalled, this,
            [&](const QByteArray&, const QVariant& slotResult, bool isRequester) {
                // The signal also covers calls made from the other side, here the forwarded
                // greeted(). Without this condition the outcome of that call could overwrite the
                // answer.
                if (isRequester)
                    result = slotResult;
            });
    endpoint->requestSlotCall(objectId, "greet", { QStringLiteral("Ada") });
    QTRY_COMPARE(result.toString(), QStringLiteral("Hello, Ada"));
    QTRY_COMPARE(localPeer.texts, QStringList { QStringLiteral("Hello, Ada") });

    QCOMPARE(server->finishedHandlers, 0);
    QVERIFY(handledErrors().isEmpty());
}

// With a limit of 1, merely creating the second endpoint is too much; it need not instantiate
// anything. The violation ends the whole connection, so the first object is lost too, while the
// server records just the one error that caused it.
void tst_RemoteObjectHandler::refusesEndpointBeyondRemoteObjectLimit()
{
    server->vornSettings.maxRemoteObjectsPerConnection = 1;
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));
    const auto first = peer.createEndpoint();
    QVERIFY(!ClientPeer::instantiate(first, server->url()).isEmpty());

    QSignalSpy firstError(first.data(), &QObjectEndpoint::error);
    peer.createEndpoint();

    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    QCOMPARE(peer.closeCode, 1000);
    QTRY_COMPARE(handledErrors(), onlyError(Vorn::TooManyRemoteObjectsError));
    QVERIFY(hasWarningStartingWith(failedLine(Vorn::TooManyRemoteObjectsError)));
    // The remote object already served learns that its connection went.
    QTRY_COMPARE(errorDescriptions(firstError), onlyError(Vorn::ConnectionDroppedError));
}

void tst_RemoteObjectHandler::endsConnectionWhenLastRemoteObjectEndsQuietly_data()
{
    QTest::addColumn<bool>("serverObjectDeletesItself");
    QTest::newRow("client releases its endpoint") << false;
    QTest::newRow("server object deletes itself") << true;
}

// Covers both ways in which the last remote object can end without a fault. The connection is then
// closed normally and logged as finished, with nothing passed to the error handler.
void tst_RemoteObjectHandler::endsConnectionWhenLastRemoteObjectEndsQuietly()
{
    QFETCH(bool, serverObjectDeletesItself);
    server->vornSettings.maxRemoteObjectsPerConnection = 1;
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));
    auto endpoint = peer.createEndpoint();
    const QByteArray objectId = ClientPeer::instantiate(endpoint, server->url());
    QVERIFY(!objectId.isEmpty());

    if (serverObjectDeletesItself) {
        endpoint->requestSlotCall(objectId, "destroySelf", {});
    } else {
        // The endpoint is held in two places, the peer's list and the local pointer. It is
        // released only when both have let go, so dropping one would leave the connection open.
        peer.endpoints.clear();
        endpoint.reset();
    }

    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    QCOMPARE(peer.closeCode, 1000);
    QCOMPARE(server->finishedHandlers, 1);
    QVERIFY(handledErrors().isEmpty());
    QVERIFY2(hasWarningStartingWith(QStringLiteral("Vorn connection finished. ")),
             qPrintable(LogCapture::messages(QtWarningMsg).join(QLatin1Char('\n'))));
    QVERIFY(!hasWarningStartingWith(QStringLiteral("Vorn connection failed.")));
}

// An error on one object is fatal to its connection, not just to that object. The second endpoint
// did nothing wrong and learns of the end as a dropped connection, while the server records the
// original cause alone.
void tst_RemoteObjectHandler::failedSlotCallEndsEveryRemoteObjectOfConnection()
{
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));
    const auto first = peer.createEndpoint();
    const auto second = peer.createEndpoint();
    const QByteArray firstId = ClientPeer::instantiate(first, server->url());
    QVERIFY(!firstId.isEmpty());
    QVERIFY(!ClientPeer::instantiate(second, server->url()).isEmpty());
    QSignalSpy secondError(second.data(), &QObjectEndpoint::error);

    first->requestSlotCall(firstId, "noSuchSlot", {});

    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    QCOMPARE(peer.closeCode, 1000);
    QTRY_COMPARE(handledErrors(), onlyError(Vorn::RemoteSlotNotFoundError));
    QTRY_COMPARE(errorDescriptions(secondError), onlyError(Vorn::ConnectionDroppedError));
}

// Shows that a failure reported back by the client counts like one on the server. The exception
// thrown in the client's slot must end up in the server's records as a slot exception.
void tst_RemoteObjectHandler::failedForwardedSignalEndsConnectionWithClientError()
{
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));
    const auto endpoint = peer.createEndpoint();
    const QByteArray objectId = ClientPeer::instantiate(endpoint, server->url());
    QVERIFY(!objectId.isEmpty());
    LocalPeer localPeer;
    QSignalSpy connected(endpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    // Written out instead of using connectSignal(), which connects to the recording slot, while
    // this test needs the throwing one.
    endpoint->requestConnection(objectId, "2greeted(QString)", endpoint->addLocalObject(&localPeer),
                                "1onTextThrowing(QString)");
    QVERIFY(connected.wait(5000));

    // The server's signal reaches the client as a call the server requested; the client's slot
    // throws, and its answer says so.
    endpoint->requestSlotCall(objectId, "greet", { QStringLiteral("Cy") });

    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    QCOMPARE(peer.closeCode, 1000);
    QTRY_COMPARE(handledErrors(), onlyError(Vorn::RemoteSlotExceptionError));
    QVERIFY(hasWarningStartingWith(failedLine(Vorn::RemoteSlotExceptionError)));
}

void tst_RemoteObjectHandler::limitsSignalSlotConnectionsPerRemoteObject_data()
{
    QTest::addColumn<bool>("disconnectInBetween");
    QTest::addColumn<bool>("expectEnd");
    QTest::newRow("third live connection ends the connection") << false << true;
    QTest::newRow("a disconnection frees a place") << true << false;
}

// The limit of 2 applies to connections alive at the same time, not to all that were made. Without
// the disconnection the third makes three and ends everything; with it the count goes 2, 1, 2 and
// stays within the limit.
void tst_RemoteObjectHandler::limitsSignalSlotConnectionsPerRemoteObject()
{
    QFETCH(bool, disconnectInBetween);
    QFETCH(bool, expectEnd);
    server->vornSettings.maxRemoteSignalSlotConnectionsPerRemoteObject = 2;
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));
    const auto endpoint = peer.createEndpoint();
    const QByteArray objectId = ClientPeer::instantiate(endpoint, server->url());
    QVERIFY(!objectId.isEmpty());

    LocalPeer first, second, third;
    const QByteArray firstConnection = connectSignal(endpoint, objectId, &first);
    QVERIFY(!firstConnection.isEmpty());
    QVERIFY(!connectSignal(endpoint, objectId, &second).isEmpty());
    if (disconnectInBetween) {
        QSignalSpy disconnectedSignal(endpoint.data(),
                                      &QObjectEndpoint::disconnectedFromRemoteObject);
        endpoint->requestDisconnection(firstConnection);
        QVERIFY(disconnectedSignal.wait(5000));
    }
    // The result is not checked, because in one of the two rows no confirmation is due. The
    // connection may already end during this wait; the spy was set up earlier and still has the
    // signal.
    connectSignal(endpoint, objectId, &third);

    if (expectEnd) {
        QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
        QCOMPARE(peer.closeCode, 1000);
        QTRY_COMPARE(handledErrors(), onlyError(Vorn::TooManyRemoteConnectionsError));
        return;
    }
    // A round trip after the third connection shows the connection is still served.
    QSignalSpy called(endpoint.data(), &QObjectEndpoint::slotCalled);
    endpoint->requestSlotCall(objectId, "greet", { QStringLiteral("Bo") });
    QVERIFY(called.wait(5000));
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(handledErrors().isEmpty());
}

// An endpoint stands for one remote object. The first instantiation has to succeed, so that the
// error below can come from nothing but the repetition, which is treated as an invalid message.
void tst_RemoteObjectHandler::refusesSecondInstantiationOnOneEndpoint()
{
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));
    const auto endpoint = peer.createEndpoint();
    QVERIFY(!ClientPeer::instantiate(endpoint, server->url()).isEmpty());

    ClientPeer::requestInstantiation(endpoint, server->url());

    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    QCOMPARE(peer.closeCode, 1000);
    QTRY_COMPARE(handledErrors(), onlyError(Vorn::InvalidMessageError));
}

void tst_RemoteObjectHandler::reportsClientCloseAsClosedConnection_data()
{
    QTest::addColumn<bool>("withEndpoint");
    // The code is carried as an int, which test data can hold without registering another type,
    // and cast back where it is compared.
    QTest::addColumn<int>("expectedCode");
    QTest::newRow("after the first endpoint") << true << int(Vorn::ConnectionDroppedError);
    QTest::newRow("before the first endpoint") << false << int(Vorn::VornHandshakeFailedError);
}

// The same client action is judged by the state of the connection. After an endpoint exists it is
// a dropped connection, logged as finished by the client; before that it is a failed handshake.
void tst_RemoteObjectHandler::reportsClientCloseAsClosedConnection()
{
    QFETCH(bool, withEndpoint);
    QFETCH(int, expectedCode);
    ClientPeer peer;
    QVERIFY(connectPeer(peer));
    if (withEndpoint) {
        const auto endpoint = peer.createEndpoint();
        QVERIFY(!ClientPeer::instantiate(endpoint, server->url()).isEmpty());
    } else {
        // The server may have its handler before the client's socket is connected. Closing earlier
        // would break off the opening handshake instead of sending a close frame.
        QTRY_VERIFY(peer.socket->state() == QAbstractSocket::ConnectedState);
    }

    peer.socket->close();

    QTRY_COMPARE(server->finishedHandlers, 1);
    // Compared without polling: the error has to be recorded by the time the handler counts as
    // finished.
    QCOMPARE(handledErrors(), onlyError(Vorn::ConnectionError(expectedCode)));
    if (withEndpoint) {
        QVERIFY2(hasWarningStartingWith(
                     QStringLiteral("Vorn connection finished. Client closed the connection. ")),
                 qPrintable(LogCapture::messages(QtWarningMsg).join(QLatin1Char('\n'))));
    } else {
        QVERIFY(hasWarningStartingWith(failedLine(Vorn::VornHandshakeFailedError)));
    }
}

void tst_RemoteObjectHandler::closeAndAbortEndHandlerOnce_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("close") << false;
    QTest::newRow("abort") << true;
}

// Both ways of ending a handler from the server side must emit finished() with the handler itself
// as argument and let the server count it once. They differ in what the client sees, the close
// code.
void tst_RemoteObjectHandler::closeAndAbortEndHandlerOnce()
{
    QFETCH(bool, abort);
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));
    const auto endpoint = peer.createEndpoint();
    QVERIFY(!ClientPeer::instantiate(endpoint, server->url()).isEmpty());
    auto handler = server->liveHandlers.first();
    // Set up before the handler is told to end, because finished() may be emitted inside the call.
    QSignalSpy finished(handler.data(), &Vorn::Server::IConnectionHandler::finished);

    if (abort)
        handler->abort();
    else
        handler->close();

    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<Vorn::Server::IConnectionHandler*>(), handler.data());
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    // Closing sends a close frame; aborting drops the connection without one.
    QCOMPARE(peer.closeCode, abort ? -1 : 1000);
    QCOMPARE(server->finishedHandlers, 1);
}

// Builds a handler directly, without a server, on sockets that were not connected. There is no
// peer whose disconnect could end it later, so close() has to emit finished() itself, before it
// returns.
void tst_RemoteObjectHandler::handlerOnGoneWebSocketFinishesInsideClose()
{
    QSharedPointer<QTcpSocket> rawSocket(new QTcpSocket, &QObject::deleteLater);
    QSharedPointer<QWebSocket> webSocket(new QWebSocket, &Vorn::deleteWebSocketLater);
    auto* connection = new Vorn::Server::WebSocketConnection(
        rawSocket, webSocket, Vorn::ConnectionInfo(), Vorn::Server::ConnectionSettings());
    // Lives on the stack, so nothing may delete it in answer to finished(); no manager is involved
    // here.
    Vorn::Server::WebSocketBasedVornConnectionHandler handler(
        greeterRepository(), connection, Vorn::Server::VornConnectionSettings());
    QSignalSpy finished(&handler, &Vorn::Server::IConnectionHandler::finished);
    QVERIFY(LogCapture::contains(
        QtCriticalMsg, QStringLiteral("Failed to create broker. WebSocket is not connected.")));

    handler.close();
    QCOMPARE(finished.count(), 1);
    handler.close();
    handler.abort();
    // Runs events that the last two calls may have queued, so that a delayed second finished()
    // would be caught as well.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

// Each row sets one of the two timeouts to 1 second and the other to -1, so the recorded code can
// be traced to a single timer.
void tst_RemoteObjectHandler::reportsTimeOutWithItsOwnCode_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("requestTimeout");
    QTest::addColumn<int>("idleTimeout");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QString>("criticalLine");

    const QString idleLine
        = QStringLiteral("Connection failed. Connection timed out after 1 seconds.");
    QTest::newRow("idle before the first endpoint")
        << "bare" << -1 << 1 << int(Vorn::ConnectionTimeoutError) << idleLine;
    QTest::newRow("idle with an instantiated object")
        << "instantiated" << -1 << 1 << int(Vorn::ConnectionTimeoutError) << idleLine;
    QTest::newRow("message sent byte by byte")
        << "trickle" << 1 << -1 << int(Vorn::RequestTimeoutError)
        << QStringLiteral("Connection failed. Client failed to send a request in 1 seconds.");
}

// Checks that a timeout is reported once and under its own code. The abort that follows it also
// disconnects the socket, and this must not be reported as a second error or another closing line.
void tst_RemoteObjectHandler::reportsTimeOutWithItsOwnCode()
{
    QFETCH(QString, client);
    QFETCH(int, requestTimeout);
    QFETCH(int, idleTimeout);
    QFETCH(int, expectedCode);
    QFETCH(QString, criticalLine);
    server->connectionSettings.requestTimeoutInSecs = requestTimeout;
    server->connectionSettings.connectionTimeoutInSecs = idleTimeout;

    ClientPeer peer;
    QTcpSocket rawClient;
    // Declared after the socket it writes to, so it is destroyed first and cannot fire on a dead
    // socket.
    QTimer trickle;
    if (client == QLatin1String("trickle")) {
        QSignalSpy created(server.data(), &HandlerTestServer::handlerCreated);
        rawClient.connectToHost(QHostAddress::LocalHost, server->serverPort());
        QVERIFY(rawClient.waitForConnected(5000));
        // A raw socket with a handwritten upgrade request, because a WebSocket class would send
        // the frame in one piece and not byte by byte.
        rawClient.write(upgradeRequestText());
        QVERIFY(created.wait(5000));
        // Bytes keep coming, one every 100 ms, but the message takes longer than its limit.
        const QByteArray frame = clientBinaryFrame(QByteArray(60, 'x'));
        int sent = 0;
        // The frame and the position are captured by value because the locals end with this block
        // while the timer goes on. The lambda is mutable so that its own copy of the position
        // advances from call to call.
        connect(&trickle, &QTimer::timeout, &rawClient, [&rawClient, frame, sent]() mutable {
            if (sent < frame.size())
                rawClient.write(frame.mid(sent++, 1));
        });
        trickle.start(100);
    } else {
        QVERIFY(connectPeer(peer, client == QLatin1String("bare")));
        if (client == QLatin1String("instantiated")) {
            const auto endpoint = peer.createEndpoint();
            QVERIFY(!ClientPeer::instantiate(endpoint, server->url()).isEmpty());
        }
    }

    // The handler must finish within 5 seconds, well before the trickled frame would be complete.
    QTRY_COMPARE_WITH_TIMEOUT(server->finishedHandlers, 1, 5000);
    QCOMPARE(handledErrors(), onlyError(Vorn::ConnectionError(expectedCode)));
    QStringList vornLines;
    for (const QString& line : LogCapture::messages(QtWarningMsg)) {
        if (line.startsWith(QLatin1String("Vorn connection")))
            vornLines.append(line);
    }
    // Collects all lines about the connection's end, whether they say finished or failed, so that
    // a second one of either kind is noticed.
    QCOMPARE(vornLines.size(), 1);
    QVERIFY2(vornLines.first().startsWith(failedLine(Vorn::ConnectionError(expectedCode))),
             qPrintable(vornLines.first()));
    QStringList criticalLines = LogCapture::messages(QtCriticalMsg);
    QVERIFY2(criticalLines.size() == 1 && criticalLines.first().startsWith(criticalLine),
             qPrintable(criticalLines.join(QLatin1Char('\n'))));
    // The abort leaves nothing to send a close frame on.
    QCOMPARE(server->serverWebSockets.first()->state(), QAbstractSocket::UnconnectedState);
}

void tst_RemoteObjectHandler::capsInflatedMessageAtRequestSizeLimit_data()
{
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<bool>("accepted");

    // A QString travels as UTF-16: two bytes per character.
    QTest::newRow("inflates to less than the limit") << 3000 << true;
    // 262144 characters take 524288 bytes, which is 64 times the limit of 8192. The 3000
    // characters of the other row take 6000 and stay below it, yet exceed the 1024 bytes from
    // which messages are compressed.
    QTest::newRow("inflates to 64 times the limit") << 256 * 1024 << false;
}

// The size limit has to hold for the inflated message, not just for the frame on the wire. A long
// run of one letter compresses to very little, so the frame passes while its content does not.
void tst_RemoteObjectHandler::capsInflatedMessageAtRequestSizeLimit()
{
    QFETCH(int, nameLength);
    QFETCH(bool, accepted);
    server->connectionSettings.maxRequestSizeInBytes = 8192;
    server->vornSettings.compress = true;
    server->vornSettings.compressMinSizeInBytes = 1024;
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    QVERIFY(connectPeer(peer));
    const auto endpoint = peer.createEndpoint();
    const QByteArray objectId = ClientPeer::instantiate(endpoint, server->url());
    QVERIFY(!objectId.isEmpty());
    // The client adopts compression from the server's hello, so the call goes compressed and
    // its frame stays far below the limit.
    QSignalSpy sentFrames(peer.socket.data(), &QWebSocket::bytesWritten);
    QSignalSpy called(endpoint.data(), &QObjectEndpoint::slotCalled);

    endpoint->requestSlotCall(objectId, "greet", { QString(nameLength, QLatin1Char('a')) });

    if (accepted) {
        QVERIFY(called.wait(5000));
        // The answer is the name with "Hello, " before it, which adds 7 characters: 3000 become
        // 3007.
        QCOMPARE(called.first().at(1).value<QVariant>().toString().size(), nameLength + 7);
        QCOMPARE(server->finishedHandlers, 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->finishedHandlers, 1, 5000);
    QCOMPARE(handledErrors(), onlyError(Vorn::MessageIntegrityCheckFailedError));
    // A message that fails its check aborts the socket: there is no close frame.
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    QCOMPARE(peer.closeCode, -1);
    QVERIFY(called.isEmpty());
    qint64 written = 0;
    for (const auto& arguments : qAsConst(sentFrames))
        written += arguments.first().toLongLong();
    // Completes the argument: since less than the limit went over the wire, the refusal must be
    // due to the inflated size.
    QVERIFY2(written < 8192, qPrintable(QString::number(written)));
}

namespace {

// The bytes the output-bound warning names; -1 when there is no such warning or more than one.
qint64 unsentBytesOfOutputBoundWarning()
{
    // Anchored at both ends, so a line with other text before or after it does not count as this
    // warning.
    const QRegularExpression pattern(QStringLiteral(
        "^Connection aborted\\. The peer does not read: (\\d+) bytes wait to be sent to it\\.$"));
    qint64 bytes = -1;
    int count = 0;
    for (const QString& line : LogCapture::messages(QtWarningMsg)) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch()) {
            bytes = match.captured(1).toLongLong();
            ++count;
        }
    }
    // Requiring exactly one match also catches a connection that is reported as aborted twice. The
    // -1 then fails the callers' check that the value exceeds the bound.
    return count == 1 ? bytes : -1;
}

// Taken from the courier itself, so the tests follow when the bound is changed there.
constexpr qint64 outputBound = Vorn::WebSocketBasedQVariantCourier::maxUnsentBytesBeyondMessage;

} // namespace

void tst_RemoteObjectHandler::abortsClientThatPingsAndNeverReads_data()
{
    QTest::addColumn<bool>("tls");

    QTest::newRow("plain") << false;
    // What waits on a TLS socket is partly encrypted already and partly not.
    QTest::newRow("TLS") << true;
}

// A client can make the server produce output without calling a single slot: pings are answered
// with pongs automatically. When nobody reads those, the bytes waiting in the server must not grow
// without end, so the handler has to drop the connection once the bound is passed.
void tst_RemoteObjectHandler::abortsClientThatPingsAndNeverReads()
{
    QFETCH(bool, tls);
    TestCertificate certificate;
    // Serves both rows: without encryption a QSslSocket behaves like an ordinary TCP socket.
    QSslSocket client;
    if (tls) {
        QVERIFY2(certificate.generate(), qPrintable(certificate.errorText()));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate.certificate);
        configuration.setPrivateKey(certificate.privateKey);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->connectionSettings.tlsEnabled = true;
        server->connectionSettings.sslConfiguration = configuration;
        // The certificate was made for this test and no authority vouches for it, so the client
        // has to skip verification or the TLS handshake would fail.
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->serverPort());
        // The server answers from this thread: the wait must keep its event loop turning.
        QTRY_VERIFY_WITH_TIMEOUT(client.isEncrypted(), 10000);
    } else {
        client.connectToHost(QHostAddress::LocalHost, server->serverPort());
        // A blocking wait is enough here, because the kernel completes a TCP connection without
        // the server's event loop.
        QVERIFY(client.waitForConnected(5000));
    }
    // Not too late, although the client is connected already: the handler is created only after
    // the upgrade request sent below.
    QSignalSpy created(server.data(), &HandlerTestServer::handlerCreated);
    client.write(upgradeRequestText());
    QVERIFY(created.wait(5000));
    // The client stops reading: the server's automatic pongs pile up behind the kernel's buffers.
    client.setReadBufferSize(1);

    QByteArray pings;
    // 125 bytes is the largest payload a WebSocket control frame may carry, and the pong has to
    // return it, so each ping yields as much output as possible.
    const QByteArray ping = clientPingFrame(QByteArray(125, 'p'));
    while (pings.size() < 1024 * 1024)
        pings += ping;
    QElapsedTimer elapsed;
    elapsed.start();
    while (server->finishedHandlers == 0 && elapsed.elapsed() < 60000) {
        // Tops up only while less than four batches are waiting. This keeps the server supplied
        // and holds the client's own buffer to about 5 MiB, so it is the server's buffer that
        // grows.
        if (client.bytesToWrite() < 4 * pings.size())
            client.write(pings);
        // Runs the event loop for both sides: the client's writing and the server's reading and
        // answering happen in here.
        QTest::qWait(1);
    }

    QCOMPARE(server->finishedHandlers, 1);
    QCOMPARE(handledErrors(), onlyError(Vorn::ConnectionDroppedError));
    const qint64 unsent = unsentBytesOfOutputBoundWarning();
    // The lower limit shows that the bound itself triggered the abort, the upper one that it was
    // noticed soon after being passed and not at some much later point.
    QVERIFY2(unsent > outputBound && unsent < outputBound + 16 * 1024 * 1024,
             qPrintable(LogCapture::messages(QtWarningMsg).join(QLatin1Char('\n'))));
    QCOMPARE(server->serverWebSockets.first()->state(), QAbstractSocket::UnconnectedState);
}

void tst_RemoteObjectHandler::abortsClientThatNeverReadsWhatItAskedFor_data()
{
    QTest::addColumn<bool>("throughSignals");

    QTest::newRow("answers") << false;
    QTest::newRow("forwarded signals") << true;
}

// Large output piles up because the client asks for it and then stops reading, once as answers to
// its calls and once as signals forwarded to it. Both paths have to run into the same bound.
void tst_RemoteObjectHandler::abortsClientThatNeverReadsWhatItAskedFor()
{
    QFETCH(bool, throughSignals);
    // Read here, in the server's own thread, so that the client thread does not touch the server
    // object.
    const QUrl url = server->url();
    // One semaphore tells the test that the client has sent its requests, the other holds the
    // client thread still. While it is blocked, its event loop does not run and its socket reads
    // nothing.
    QSemaphore requested;
    QSemaphore mayRead;
    // Written before the client thread releases the first semaphore and read after the test has
    // seen that release.
    bool clientReady = false;
    // The client runs in a thread of its own, which blocks once its requests are out: from then
    // on it reads nothing.
    QScopedPointer<QThread> clientThread(QThread::create([&] {
        // The client stack has to be created inside the thread that uses it: sockets belong to the
        // thread they were made in and depend on its event loop.
        ClientPeer peer;
        peer.open(url);
        const auto endpoint = peer.createEndpoint();
        const QByteArray objectId = ClientPeer::instantiate(endpoint, url);
        LocalPeer localPeer;
        if (!objectId.isEmpty() && throughSignals) {
            QSignalSpy connected(endpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
            endpoint->requestConnection(objectId, "2greeted(QString)",
                                        endpoint->addLocalObject(&localPeer), "1onText(QString)");
            connected.wait(5000);
        }
        clientReady = !objectId.isEmpty();
        // Twice the bound: the server hands answers to the kernel while it writes them, and this
        // client still reads during its short wait below.
        if (throughSignals) {
            // 2 Mi characters at two bytes each make 4 MiB per signal, and 40 of them 160 MiB. The
            // other branch asks for the same total as 40 separate answers.
            endpoint->requestSlotCall(objectId, "shout", { 2 * 1024 * 1024, 40 });
        } else {
            for (int i = 0; i < 40; ++i)
                endpoint->requestSlotCall(objectId, "payload", { 4 * 1024 * 1024 });
        }
        // Only until the requests are out: every pass of the loop also reads answers.
        QDeadlineTimer sendDeadline(10000);
        do {
            // Limited to 10 ms per pass, so the loop looks often whether the requests are out and
            // reads as little as it can in the meantime.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } while (peer.socket->bytesToWrite() > 0 && !sendDeadline.hasExpired());
        requested.release();
        mayRead.acquire();
    }));
    clientThread->start();
    // Polling instead of blocking on the semaphore, because the server runs in this thread and
    // needs its event loop to serve the client.
    QTRY_VERIFY_WITH_TIMEOUT(requested.available() == 1, 20000);
    QVERIFY(clientReady);

    QTRY_COMPARE_WITH_TIMEOUT(server->finishedHandlers, 1, 20000);
    // Released only after the handler has finished, so the abort cannot have been helped or
    // hindered by a client that had started reading again.
    mayRead.release();
    // The thread uses variables of this function by reference, so it has to end before they go out
    // of scope.
    QVERIFY(clientThread->wait(20000));
    QCOMPARE(handledErrors(), onlyError(Vorn::ConnectionDroppedError));
    // Each answer or signal carries 4 MiB: the bound is passed by at most one of them.
    const qint64 unsent = unsentBytesOfOutputBoundWarning();
    QVERIFY2(unsent > outputBound && unsent < outputBound + 8 * 1024 * 1024,
             qPrintable(LogCapture::messages(QtWarningMsg).join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_RemoteObjectHandler)
#include "tst_remoteobjecthandler.moc"
