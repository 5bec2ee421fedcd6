/*
 * Sends raw HTTP text over a loopback connection and checks what HttpConnectionHandler makes of
 * it. A request is matched to a slot of Shop through the repository, and the slot answers through
 * its HttpBroker. The tests compare the exact bytes received, the client's socket state, the count
 * of finished signals and the recorded errors. The listener and the repository are shared, while
 * init() and cleanup() give each test row a fresh connection and handler. Client and server run in
 * one thread, so waiting for an answer must keep the event loop going.
 */
#include "ConnectionInfo.h"
#include "ConnectionInformationFactory.h"
#include "ErrorHandler.h"
#include "ErrorInfo.h"
#include "HttpBroker.h"
#include "HttpConnection.h"
#include "HttpConnectionHandler.h"
#include "IErrorHandler.h"
#include "IRegisteredRemoteObject.h"
#include "MethodTags.h"
#include "RemoteObjectRepository.h"
#include "RemoteObjectRepositoryFiller.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using Vorn::Server::HttpBroker;
using Vorn::Server::HttpConnection;
using Vorn::Server::HttpConnectionHandler;
using Vorn::Server::HttpResponse;
using Vorn::Server::HttpStatusCode;

namespace {

// Kept in a function because a Qt message handler is a plain function and has no object to store
// lines in.
QStringList& criticalLines()
{
    static QStringList lines;
    return lines;
}

// Messages of other types are dropped, so once this is installed a warning does not appear in the
// test output.
void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg)
        criticalLines().append(message);
}

class RecordingErrorHandler : public Vorn::IErrorHandler
{
public:
    // Static, so that tests can read and clear the codes without a pointer to the installed
    // handler.
    static QList<int>& codes()
    {
        static QList<int> instance;
        return instance;
    }

    void handleError(const Vorn::ErrorInfo& errorInfo, const Vorn::ConnectionInfo&) override
    {
        codes().append(errorInfo.error());
    }
};

// The length is taken from the body, so "slow" gives content-length 4. On a connection that stays
// open it tells the client where the body ends.
HttpResponse textResponse(const QByteArray& body)
{
    HttpResponse response(HttpStatusCode::Ok, body);
    response.addHeader("content-length", QByteArray::number(body.size()));
    return response;
}

} // namespace

// The published class of these tests: each request gets a new instance.
class Shop : public QObject
{
    Q_OBJECT

public slots:
    HTTP_GET HTTP_POST void status(QSharedPointer<Vorn::Server::HttpBroker> broker)
    {
        broker->sendResponse(textResponse("status " + broker->request().method()));
    }
    HTTP_GET void slow(QSharedPointer<Vorn::Server::HttpBroker> broker)
    {
        // The lambda's copy of the broker keeps it alive after the slot has returned. With this
        // object as context, the timer does not call the lambda once the instance is gone.
        QTimer::singleShot(50, this, [broker] { broker->sendResponse(textResponse("slow")); });
    }
    HTTP_GET void closing(QSharedPointer<Vorn::Server::HttpBroker> broker)
    {
        HttpResponse response = textResponse("bye");
        // The request does not ask for the close; the response header alone must end the
        // connection.
        response.addHeader("connection", "close");
        broker->sendResponse(response);
    }
    HTTP_GET void getOnly(QSharedPointer<Vorn::Server::HttpBroker> broker)
    {
        broker->sendResponse(textResponse("get"));
    }
    // Neither answers nor keeps the broker, which leads to the error expected by
    // dropsConnectionWhenHandlerDropsItsBroker().
    HTTP_GET void silent(QSharedPointer<Vorn::Server::HttpBroker>) { }
};

class ShopRegistration : public Vorn::Server::IRegisteredRemoteObject
{
public:
    const QMetaObject* metaObject() const override { return &Shop::staticMetaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QObject* createInstance(const QSharedPointer<Vorn::ConnectionInformation>&) const override
    {
        return new Shop;
    }

private:
    // Members, because the accessors return references and the strings must live as long as the
    // registration.
    QString m_urlPath = QStringLiteral("/shop");
    QString m_hostNames = QStringLiteral("*");
};

class tst_HttpDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersRequestThroughHandlerSlot_data();
    void answersRequestThroughHandlerSlot();
    void answersBadRequestToRequestWithoutSingleHost_data();
    void answersBadRequestToRequestWithoutSingleHost();
    void answersPipelinedRequestsInArrivalOrder();
    void connectionCloseResponseDropsQueuedRequests();
    void dropsConnectionForUnmappedRequest_data();
    void dropsConnectionForUnmappedRequest();
    void dropsConnectionWhenHandlerDropsItsBroker();
    void handlerOfEndedConnectionFinishesInsideClose();

private:
    // Reads from the client until the expected number of bytes or the disconnection.
    QByteArray readUntil(const QByteArray& expected);

    // Declared before the repository and so destroyed after it, since the repository is given its
    // address.
    ShopRegistration registration;
    Vorn::Server::RemoteObjectRepository repository;
    QTcpServer listener;
    QScopedPointer<QTcpSocket> client;
    // Turns null if the handler is deleted before cleanup(), where the delete then does nothing.
    QPointer<HttpConnectionHandler> handler;
    QScopedPointer<QSignalSpy> finished;
};

void tst_HttpDispatch::initTestCase()
{
    // The name must match the parameter type as the slots of Shop spell it, since moc records
    // parameter types as text.
    qRegisterMetaType<QSharedPointer<HttpBroker>>("QSharedPointer<Vorn::Server::HttpBroker>");
    qInstallMessageHandler(&captureMessage);
    Vorn::setErrorHandler(new RecordingErrorHandler);
    Vorn::Server::RemoteObjectRepositoryFiller::addRegisteredRemoteObjects(repository,
                                                                           &registration);
    // Port 0 lets the system pick a free port, which init() reads back.
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
}

void tst_HttpDispatch::init()
{
    RecordingErrorHandler::codes().clear();
    criticalLines().clear();
    client.reset(new QTcpSocket);
    client->connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QVERIFY(listener.waitForNewConnection(5000));
    QTcpSocket* accepted = listener.nextPendingConnection();
    QVERIFY(accepted);
    // Accepting does not run the event loop, and the client learns of its connection only there.
    QTRY_COMPARE(client->state(), QAbstractSocket::ConnectedState);

    QSharedPointer<Vorn::IConnectionInformationFactory> informationFactory(
        new Vorn::ConnectionInformationFactory(accepted, Vorn::ConnectionInfo()));
    auto* connection
        = new HttpConnection(accepted, informationFactory, Vorn::ConnectionInfo(), 30, -1, 8192);
    handler = new HttpConnectionHandler(connection, repository);
    finished.reset(new QSignalSpy(handler.data(), &Vorn::Server::IConnectionHandler::finished));
}

void tst_HttpDispatch::cleanup()
{
    // The spy goes first, so it records nothing from the handler's destruction.
    finished.reset();
    delete handler.data();
    client.reset();
    // Carries out pending deleteLater() calls now, so that objects of one test do not live on into
    // the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QByteArray tst_HttpDispatch::readUntil(const QByteArray& expected)
{
    QByteArray received;
    // The server end runs in this thread too, so the wait must keep the event loop going.
    (void)QTest::qWaitFor(
        [&] {
            // Stops on the size alone and leaves the comparison to the caller. Surplus bytes are
            // kept, and after a timeout the partial answer is returned, so both show up as a
            // mismatch.
            received += client->readAll();
            return received.size() >= expected.size()
                || client->state() != QAbstractSocket::ConnectedState;
        },
        5000);
    received += client->readAll();
    return received;
}

void tst_HttpDispatch::answersRequestThroughHandlerSlot_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("GET") << QByteArray("GET /shop/status HTTP/1.1\r\nHost: example.org\r\n\r\n")
                         << QByteArray("status GET");
    // Also covers a "." segment in the path, header names in lower case and a body of 2 bytes.
    QTest::newRow("POST with a body")
        << QByteArray("POST /shop/./status HTTP/1.1\r\nhost: a\r\ncontent-length: 2\r\n\r\nhi")
        << QByteArray("status POST");
}

void tst_HttpDispatch::answersRequestThroughHandlerSlot()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, body);
    const QByteArray expected = "HTTP/1.1 200 OK\r\ncontent-length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    client->write(request);

    QCOMPARE(readUntil(expected), expected);
    // An ordinary answer leaves the connection open and the handler unfinished.
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(finished->count(), 0);
}

void tst_HttpDispatch::answersBadRequestToRequestWithoutSingleHost_data()
{
    QTest::addColumn<QByteArray>("request");
    // The names differ only in case and must count as the same header.
    QTest::newRow("two Host headers")
        << QByteArray("GET /shop/status HTTP/1.1\r\nHost: a\r\nHOST: b\r\n\r\n");
    QTest::newRow("no Host header") << QByteArray("GET /shop/status HTTP/1.1\r\n\r\n");
}

void tst_HttpDispatch::answersBadRequestToRequestWithoutSingleHost()
{
    QFETCH(QByteArray, request);
    client->write(request);

    const QByteArray received = readUntil("HTTP/1.1 400 Bad Request\r\n\r\n");
    QCOMPARE(received, QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n"));
    // The 400 answer is followed by the close, one finished signal and exactly one recorded error.
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(finished->count(), 1);
    QCOMPARE(RecordingErrorHandler::codes(), QList<int> { Vorn::InvalidHttpRequestError });
}

void tst_HttpDispatch::answersPipelinedRequestsInArrivalOrder()
{
    // Both requests arrive in one write. The second could be answered at once, while the first
    // takes 50 ms, so answering in order of completion would put "status GET" first.
    client->write("GET /shop/slow HTTP/1.1\r\nHost: a\r\n\r\n"
                  "GET /shop/status HTTP/1.1\r\nHost: a\r\n\r\n");

    const QByteArray expected = "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\nslow"
                                "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nstatus GET";
    QCOMPARE(readUntil(expected), expected);
}

void tst_HttpDispatch::connectionCloseResponseDropsQueuedRequests()
{
    client->write("GET /shop/closing HTTP/1.1\r\nHost: a\r\n\r\n"
                  "GET /shop/status HTTP/1.1\r\nHost: a\r\n\r\n");

    QByteArray received;
    // The comma expression collects data on every check but waits for the disconnection alone.
    // Only then is it certain that no second answer follows "bye".
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += client->readAll(), client->state() == QAbstractSocket::UnconnectedState),
        5000);
    received += client->readAll();
    QCOMPARE(received,
             QByteArray("HTTP/1.1 200 OK\r\ncontent-length: 3\r\nconnection: close"
                        "\r\n\r\nbye"));
    QTRY_COMPARE(finished->count(), 1);
}

void tst_HttpDispatch::dropsConnectionForUnmappedRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    // The rows share one outcome: the connection closes without a byte of answer and one error is
    // recorded. The last row shows that the method name is case-sensitive.
    QTest::newRow("POST to a GET handler")
        << QByteArray("POST /shop/getOnly HTTP/1.1\r\nHost: a\r\n\r\n");
    QTest::newRow("unknown slot") << QByteArray("GET /shop/none HTTP/1.1\r\nHost: a\r\n\r\n");
    QTest::newRow("unpublished path")
        << QByteArray("GET /other/status HTTP/1.1\r\nHost: a\r\n\r\n");
    QTest::newRow("method in lower case")
        << QByteArray("get /shop/status HTTP/1.1\r\nHost: a\r\n\r\n");
}

void tst_HttpDispatch::dropsConnectionForUnmappedRequest()
{
    QFETCH(QByteArray, request);
    client->write(request);

    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(client->readAll().isEmpty());
    QTRY_COMPARE(finished->count(), 1);
    QCOMPARE(RecordingErrorHandler::codes(), QList<int> { Vorn::HttpHandlerNotFoundError });
}

void tst_HttpDispatch::dropsConnectionWhenHandlerDropsItsBroker()
{
    client->write("GET /shop/silent HTTP/1.1\r\nHost: a\r\n\r\n");

    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(finished->count(), 1);
    // value(0) gives an empty string if nothing was logged, so the check fails without an index
    // out of range.
    QVERIFY2(criticalLines().value(0).startsWith(
                 "Http broker destroyed while awaiting for http response. Http handler "
                 "signature: Shop::silent. "),
             qPrintable(criticalLines().join('\n')));
}

void tst_HttpDispatch::handlerOfEndedConnectionFinishesInsideClose()
{
    // This socket was never connected, so close() has no disconnection to wait for. The signal
    // must be emitted before close() returns, which is why the count is checked without running
    // the event loop.
    auto* socket = new QTcpSocket;
    auto* connection = new HttpConnection(socket, {}, Vorn::ConnectionInfo(), 30, -1, 8192);
    HttpConnectionHandler ended(connection, repository);
    QSignalSpy endedFinished(&ended, &Vorn::Server::IConnectionHandler::finished);

    ended.close();
    QCOMPARE(endedFinished.count(), 1);
    // The signal passes the handler itself, as a pointer to its interface.
    QCOMPARE(endedFinished.first().first().value<Vorn::Server::IConnectionHandler*>(), &ended);

    // A second close() must not emit the signal again, neither directly nor from a queued event.
    ended.close();
    QCoreApplication::processEvents();
    QCOMPARE(endedFinished.count(), 1);
}

// Provides main(). The moc output is included after it because classes with Q_OBJECT are defined
// in this source file.
QTEST_MAIN(tst_HttpDispatch)
#include "tst_httpdispatch.moc"
