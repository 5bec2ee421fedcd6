/*
 * Checks how client remote objects share, keep and give up their WebSocket connections, against a
 * plain and a TLS server that are rebuilt for every test row. Each test makes RemoteObjects and
 * judges them from both ends: signal spies for what the client reports, and the servers' counters,
 * request URLs and close codes for what crossed the wire. The servers run in the test's own
 * thread, so a wait for them has to spin the event loop, as the QTRY_ macros do, and not block it.
 * Tests about threads put a ThreadedClient into a QThread and steer it by signals and queued
 * calls. The counts are absolute, so cleanup() insists that no connection or Counter outlives its
 * row.
 */
#include "ClientTestObjects.h"
#include "ClientTestSupport.h"
#include "RemoteObject.h"
#include "TestServer.h"

#include <QDir>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace ClientTest;
using Vorn::ErrorInfo;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

// TCP_NODELAY of every socket of this process that is connected to the given local port: the
// client ends of the connections to a test server, read back from the kernel.
QList<int> noDelayOfSocketsConnectedTo(quint16 port)
{
    QList<int> values;
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
    for (const QString& name : descriptors) {
        const int descriptor = name.toInt();
        sockaddr_in peer {};
        socklen_t size = sizeof peer;
        // Fails for descriptors that are not connected sockets, such as open files, listening
        // sockets and the descriptor that listed the directory. The server's ends live in this
        // process too, but their peer port is the client's, so the port test drops them.
        if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0
            || peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        int noDelay = -1;
        // getpeername() has overwritten size with the length of the address, so it must be set
        // again for the option.
        size = sizeof noDelay;
        // One entry is added for each matching socket, so comparing with a list of one value
        // checks the number of connections along with the option.
        if (::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) == 0)
            values.append(noDelay);
    }
    return values;
}

// How one remote object of a sharing case is made: "<url> [tls=B] [proxy=none] [own]", the URL
// naming its server's port as {plain} or {tls}.
struct RemoteObjectSpec
{
    QString url;
    bool otherTlsConfiguration = false;
    bool noProxy = false;
    bool ownConnection = false;
};

RemoteObjectSpec parseSpec(const QString& text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    RemoteObjectSpec spec;
    spec.url = words.value(0);
    spec.otherTlsConfiguration = words.contains(QStringLiteral("tls=B"));
    spec.noProxy = words.contains(QStringLiteral("proxy=none"));
    spec.ownConnection = words.contains(QStringLiteral("own"));
    return spec;
}

} // namespace

// Makes remote objects in a thread of its own and reports back to the test's thread.
class ThreadedClient : public QObject
{
    Q_OBJECT

public:
    // Runs in the test's thread and therefore only stores the settings; the remote object has to
    // be made in start(), once the client has been moved.
    explicit ThreadedClient(const QUrl& url, bool ownConnection = false)
        : m_url(url)
        , m_ownConnection(ownConnection)
    { }

    // Must be invoked through QThread::started after moveToThread(), so that the remote object is
    // created in, and belongs to, the new thread. Connecting after construction relies on the
    // outcome being signalled later, from the event loop, as the spies in the tests do.
    void start()
    {
        m_remoteObject = std::make_unique<RemoteObject>("Counter", m_url, QVariant(),
                                                        QSslConfiguration::defaultConfiguration(),
                                                        QNetworkProxy(), m_ownConnection);
        connect(m_remoteObject.get(), &RemoteObject::connected, this, &ThreadedClient::connected);
        connect(m_remoteObject.get(), &RemoteObject::error, this, &ThreadedClient::failed);
    }
    // Drops the remote object and ends the thread in the same pass.
    void releaseAndQuit()
    {
        // Both steps stay in one call so that the event loop gets no ordinary pass between them:
        // closing the connection is left to the end of the thread.
        m_remoteObject.reset();
        thread()->quit();
    }
    // Once the thread has ended, from another thread.
    void release() { m_remoteObject.reset(); }

signals:
    // Emitted in the client's thread. The tests connect it with a context object of their own
    // thread, so the delivery is queued and their plain int counters need no lock.
    void connected();
    void failed(Vorn::ErrorInfo errorInfo);

private:
    QUrl m_url;
    bool m_ownConnection;
    // Released in its own thread or, through release(), after that thread has ended; never while
    // the thread still runs elsewhere.
    std::unique_ptr<RemoteObject> m_remoteObject;
};

// Qt Test runs the private slots in the order of declaration. A slot ending in _data fills the
// rows of the test of the same name before init() runs, and init() and cleanup() surround every
// single row.
class tst_ClientConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sharesConnectionsByServerAndSettings_data();
    void sharesConnectionsByServerAndSettings();
    void remoteObjectsOfTwoThreadsNeverShare();
    void releasingTheLastRemoteObjectClosesTheConnection();
    void refusedInstantiationEndsTheSharedConnection();
    void transportFailureReachesEveryRemoteObjectAndEndsTheConnection();
    void serverClosingBeforeAnsweringReportsConnectionDropped_data();
    void serverClosingBeforeAnsweringReportsConnectionDropped();
    void connectionFailingWhileOpeningIsNotKept_data();
    void connectionFailingWhileOpeningIsNotKept();
    void unreachableServerReportsTheSocketError();
    void callsRemoteSlotsOverTls();
    void sendsLargeMessagesWithoutWaitingForAcknowledgements_data();
    void sendsLargeMessagesWithoutWaitingForAcknowledgements();
    void refusesAnUntrustedCertificate();
    void endingThreadClosesItsConnections_data();
    void endingThreadClosesItsConnections();

private:
    // When the remote object goes away relative to the end of its thread. The values travel
    // through the test table as int.
    enum ThreadEndRelease {
        DeletedWhenThreadFinished,
        ReleasedInLastPass,
        DeletedFromOtherThreadAfterEnd
    };

    QUrl urlOf(const QString& pattern) const;

    // Made once for all tests. The TLS server is built from a pointer to it, so it is declared
    // before the servers and is destroyed after them.
    TestCertificate m_certificate;
    std::unique_ptr<TestServer> m_plainServer;
    std::unique_ptr<TestServer> m_tlsServer;
};

void tst_ClientConnection::initTestCase()
{
    // A failure here makes Qt Test skip all test functions, since none could run without the TLS
    // server.
    QVERIFY2(m_certificate.generate(), qPrintable(m_certificate.errorText()));
}

void tst_ClientConnection::init()
{
    // Fresh servers start every row with zero counts and empty lists, which lets the tests compare
    // with absolute numbers.
    m_plainServer = std::make_unique<TestServer>();
    m_tlsServer = std::make_unique<TestServer>(&m_certificate);
    QVERIFY2(m_plainServer->listen(), "The plain test server does not listen.");
    QVERIFY2(m_tlsServer->listen(), "The TLS test server does not listen.");
}

void tst_ClientConnection::cleanup()
{
    // The servers must still exist while their open connections drain, so they are reset last.
    // Waiting here pins a leaked connection or Counter on the test that left it, instead of
    // upsetting the counts of the next one.
    runDeferredDeletions();
    QTRY_COMPARE(m_plainServer->openConnections(), 0);
    QTRY_COMPARE(m_tlsServer->openConnections(), 0);
    QTRY_COMPARE(Counter::liveInstances, 0);
    m_plainServer.reset();
    m_tlsServer.reset();
    runDeferredDeletions();
}

QUrl tst_ClientConnection::urlOf(const QString& pattern) const
{
    QString text = pattern;
    text.replace(QLatin1String("{plain}"), QString::number(m_plainServer->port()));
    text.replace(QLatin1String("{tls}"), QString::number(m_tlsServer->port()));
    return QUrl(text);
}

void tst_ClientConnection::sharesConnectionsByServerAndSettings_data()
{
    QTest::addColumn<QStringList>("remoteObjects");
    // Expected numbers of WebSockets accepted by each server. A connection attempt that fails
    // before the WebSocket handshake completes does not count.
    QTest::addColumn<int>("plainConnections");
    QTest::addColumn<int>("tlsConnections");
    // One letter per remote object: c connects, e reports an error.
    QTest::addColumn<QString>("outcomes");

    // The ports are not known yet when the rows are built, because init() runs later; hence
    // placeholders and not finished URLs.
    const QString plain = QStringLiteral("vorn://localhost:{plain}/counter");
    const QString tls = QStringLiteral("vorns://localhost:{tls}/counter");

    QTest::newRow("same URL") << QStringList { plain, plain } << 1 << 0 << "cc";
    QTest::newRow("other path") << QStringList { plain, "vorn://localhost:{plain}/other" } << 1 << 0
                                << "cc";
    QTest::newRow("host in other case")
        << QStringList { plain, "vorn://LOCALHOST:{plain}/counter" } << 1 << 0 << "cc";
    QTest::newRow("same URL over TLS") << QStringList { tls, tls } << 0 << 1 << "cc";
    QTest::newRow("TLS host in other case")
        << QStringList { tls, "vorns://LocalHost:{tls}/other" } << 0 << 1 << "cc";
    // The vorn remote object cannot share the TLS connection; its own plain one fails.
    QTest::newRow("vorn and vorns on one port")
        << QStringList { tls, "vorn://localhost:{tls}/counter" } << 0 << 1 << "ce";
    // Neither proxy setting keeps the client from reaching the server, yet they are different
    // values: the first is a default-constructed QNetworkProxy, the second is explicitly NoProxy.
    // Differing settings alone must prevent sharing.
    QTest::newRow("other proxy") << QStringList { plain, plain + " proxy=none" } << 2 << 0 << "cc";
    QTest::newRow("other TLS configuration")
        << QStringList { tls, tls + " tls=B" } << 0 << 2 << "cc";
    // The configuration separates connections even for vorn, where no TLS takes place.
    QTest::newRow("other TLS configuration on vorn")
        << QStringList { plain, plain + " tls=B" } << 2 << 0 << "cc";
    // Four objects on two connections: the third has the settings of the first, the fourth those
    // of the second. A search that looked only at the latest connection would open more.
    QTest::newRow("later one reuses the first match")
        << QStringList { plain, plain + " proxy=none", plain, plain + " proxy=none" } << 2 << 0
        << "cccc";
    // Order matters here: the connection that exists when the second object is made is not open to
    // sharing, so a second one is needed.
    QTest::newRow("own connection first")
        << QStringList { plain + " own", plain } << 2 << 0 << "cc";
    QTest::newRow("own connections")
        << QStringList { plain + " own", plain + " own", plain } << 3 << 0 << "ccc";
    // The third object has to pass over the own connection and join the first object's, giving two
    // connections for three objects.
    QTest::newRow("own connection is never reused")
        << QStringList { plain, plain + " own", plain } << 2 << 0 << "ccc";
}

void tst_ClientConnection::sharesConnectionsByServerAndSettings()
{
    QFETCH(QStringList, remoteObjects);
    QFETCH(int, plainConnections);
    QFETCH(int, tlsConnections);
    QFETCH(QString, outcomes);

    QSslConfiguration tlsA = clientSslConfiguration(m_certificate);
    QSslConfiguration tlsB = tlsA;
    // Both configurations trust the same certificate and differ only in the verify depth, so
    // connections with either succeed. The check below guards the rows with tls=B, which would
    // prove nothing if the two compared equal.
    tlsB.setPeerVerifyDepth(5);
    QVERIFY(!(tlsA == tlsB));

    // Keeps every remote object alive until the counts are checked. All are made before the event
    // loop spins again, so the later ones meet a connection that is still opening, not an
    // established one.
    std::vector<std::unique_ptr<RemoteObject>> made;
    QList<QSharedPointer<QSignalSpy>> connectedSpies;
    QList<QSharedPointer<QSignalSpy>> errorSpies;
    for (const QString& text : qAsConst(remoteObjects)) {
        const RemoteObjectSpec spec = parseSpec(text);
        made.push_back(std::make_unique<RemoteObject>(
            "Counter", urlOf(spec.url), QVariant(), spec.otherTlsConfiguration ? tlsB : tlsA,
            spec.noProxy ? QNetworkProxy(QNetworkProxy::NoProxy) : QNetworkProxy(),
            spec.ownConnection));
        // QSignalSpy cannot be copied, so the lists hold shared pointers. Each spy is attached
        // before control returns to the event loop and so misses no signal delivered from there.
        connectedSpies.append(
            QSharedPointer<QSignalSpy>::create(made.back().get(), &RemoteObject::connected));
        errorSpies.append(
            QSharedPointer<QSignalSpy>::create(made.back().get(), &RemoteObject::error));
    }

    // Position n of outcomes belongs to remote object n. The longer timeout leaves room for TLS
    // handshakes.
    for (int index = 0; index < outcomes.size(); ++index) {
        if (outcomes.at(index) == QLatin1Char('c')) {
            QTRY_COMPARE_WITH_TIMEOUT(connectedSpies.at(index)->count(), 1, 10000);
            QVERIFY2(errorSpies.at(index)->isEmpty(),
                     qPrintable(describeErrors(*errorSpies.at(index))));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(errorSpies.at(index)->count(), 1, 10000);
            QCOMPARE(connectedSpies.at(index)->count(), 0);
        }
    }
    // Compared only after every object has had its outcome, when no further connection is pending.
    QCOMPARE(m_plainServer->acceptedConnections(), plainConnections);
    QCOMPARE(m_tlsServer->acceptedConnections(), tlsConnections);

    // A shared WebSocket is opened on the URL of the remote object that made it.
    const QList<QUrl> requested = m_plainServer->requestUrls() + m_tlsServer->requestUrls();
    // Each row gets connections at only one of the servers, so the joined list starts with that
    // server's first WebSocket.
    QVERIFY(!requested.isEmpty());
    QCOMPARE(requested.first().path(), urlOf(parseSpec(remoteObjects.first()).url).path());
}

void tst_ClientConnection::remoteObjectsOfTwoThreadsNeverShare()
{
    QThread threads[2];
    ThreadedClient* clients[2];
    int connected = 0;
    for (int index = 0; index < 2; ++index) {
        // Made without a parent, because moveToThread() refuses an object that has one. Both
        // clients use the same URL and settings, which leaves the thread as the only reason not to
        // share.
        clients[index] = new ThreadedClient(plainUrl(m_plainServer->port()));
        clients[index]->moveToThread(&threads[index]);
        connect(clients[index], &ThreadedClient::connected, this, [&connected] { ++connected; });
        connect(&threads[index], &QThread::started, clients[index], &ThreadedClient::start);
        connect(&threads[index], &QThread::finished, clients[index], &QObject::deleteLater);
        threads[index].start();
    }
    QTRY_COMPARE(connected, 2);
    QCOMPARE(m_plainServer->acceptedConnections(), 2);

    for (int index = 0; index < 2; ++index) {
        // The client lives in the other thread, so this call is queued there. wait() then blocks
        // this thread and with it the server: the client's thread has to finish without an answer
        // to its close, which the server handles only in the QTRY_COMPARE below.
        QMetaObject::invokeMethod(clients[index], &ThreadedClient::releaseAndQuit);
        QVERIFY(threads[index].wait(10000));
    }
    QTRY_COMPARE(m_plainServer->openConnections(), 0);
}

void tst_ClientConnection::releasingTheLastRemoteObjectClosesTheConnection()
{
    auto first = std::make_unique<RemoteObject>("Counter", plainUrl(m_plainServer->port()));
    auto second
        = std::make_unique<RemoteObject>("Counter", plainUrl(m_plainServer->port(), "/other"));
    QSignalSpy firstConnected(first.get(), &RemoteObject::connected);
    QSignalSpy secondConnected(second.get(), &RemoteObject::connected);
    // The sum reaches 2 once each object has connected. Each has its own Counter on the server
    // although they share one WebSocket.
    QTRY_COMPARE(firstConnected.count() + secondConnected.count(), 2);
    QCOMPARE(Counter::liveInstances, 2);

    // Releasing one of two sharers must end only its own Counter. The call on the second object
    // shows that the connection is still usable and not merely open.
    first.reset();
    QTRY_COMPARE(Counter::liveInstances, 1);
    QCOMPARE(m_plainServer->openConnections(), 1);
    auto call = second->callRemoteSlot("add", 1, 1);
    QSignalSpy callSpy(call.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(callSpy.count(), 1);

    second.reset();
    QTRY_COMPARE(m_plainServer->openConnections(), 0);
    // 1000 is the WebSocket code for a normal closure. A single entry means that one close frame
    // was sent, for the one shared connection.
    QCOMPARE(m_plainServer->receivedCloseCodes(), QList<int> { 1000 });
    QTRY_COMPARE(Counter::liveInstances, 0);

    // The finished connection has left the table: a new remote object opens a new one.
    RemoteObject third("Counter", plainUrl(m_plainServer->port()));
    QSignalSpy thirdConnected(&third, &RemoteObject::connected);
    QTRY_COMPARE(thirdConnected.count(), 1);
    QCOMPARE(m_plainServer->acceptedConnections(), 2);
}

void tst_ClientConnection::refusedInstantiationEndsTheSharedConnection()
{
    RemoteObject working("Counter", plainUrl(m_plainServer->port()));
    QSignalSpy workingConnected(&working, &RemoteObject::connected);
    QSignalSpy workingError(&working, &RemoteObject::error);
    // The working object must be connected before the refused one is made, so that the refusal
    // hits an established connection.
    QTRY_COMPARE(workingConnected.count(), 1);

    // Same server, but a path under which nothing is published, so the request joins the existing
    // connection and is turned down by the server.
    RemoteObject refused("Counter", plainUrl(m_plainServer->port(), "/nothing-here"));
    QSignalSpy refusedError(&refused, &RemoteObject::error);
    QTRY_COMPARE(refusedError.count(), 1);
    COMPARE_ERROR(errorAt(refusedError), connectionError(Vorn::RemoteObjectNotFoundError));

    // One refusal ends the connection for all its users: the refused object gets the specific
    // error, the innocent one sees a dropped connection. The single accepted WebSocket checked at
    // the end proves that they shared it.
    QTRY_COMPARE(workingError.count(), 1);
    COMPARE_ERROR(errorAt(workingError), connectionError(Vorn::ConnectionDroppedError));
    QTRY_COMPARE(m_plainServer->openConnections(), 0);
    QCOMPARE(m_plainServer->receivedCloseCodes(), QList<int> { 1000 });
    QCOMPARE(m_plainServer->acceptedConnections(), 1);
}

void tst_ClientConnection::transportFailureReachesEveryRemoteObjectAndEndsTheConnection()
{
    RemoteObject first("Counter", plainUrl(m_plainServer->port()));
    RemoteObject second("Counter", plainUrl(m_plainServer->port(), "/other"));
    QSignalSpy firstConnected(&first, &RemoteObject::connected);
    QSignalSpy secondConnected(&second, &RemoteObject::connected);
    QSignalSpy firstError(&first, &RemoteObject::error);
    QSignalSpy secondError(&second, &RemoteObject::error);
    QTRY_COMPARE(firstConnected.count() + secondConnected.count(), 2);

    m_plainServer->abortConnections();
    QTRY_COMPARE(firstError.count(), 1);
    QTRY_COMPARE(secondError.count(), 1);
    // Both see the transport's own value: the peer dropped the connection.
    COMPARE_ERROR(errorAt(firstError), connectionError(Vorn::ConnectionDroppedError));
    COMPARE_ERROR(errorAt(secondError), errorAt(firstError));

    // Requests on a remote object whose connection is gone are never answered, and harmless.
    auto call = first.callRemoteSlot("add", 1, 2);
    QSignalSpy callSpy(call.data(), &IRemoteSlotResponse::responded);
    QSignalSpy callFailedSpy(call.data(), &IRemoteSlotResponse::failed);

    // The failed connection has left the table: a new remote object opens a new one.
    RemoteObject third("Counter", plainUrl(m_plainServer->port()));
    QSignalSpy thirdConnected(&third, &RemoteObject::connected);
    // Waiting for the third object also spins the event loop, which gives a stray answer to the
    // earlier call, or a repeated error, the chance to arrive before the last two checks.
    QTRY_COMPARE(thirdConnected.count(), 1);
    QCOMPARE(m_plainServer->acceptedConnections(), 2);
    QCOMPARE(callSpy.count() + callFailedSpy.count(), 0);
    QCOMPARE(firstError.count() + secondError.count(), 2);
}

void tst_ClientConnection::serverClosingBeforeAnsweringReportsConnectionDropped_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::newRow("closes at once") << int(TestServer::CloseAtOnce);
    QTest::newRow("closes on the first message") << int(TestServer::CloseOnFirstMessage);
}

void tst_ClientConnection::serverClosingBeforeAnsweringReportsConnectionDropped()
{
    QFETCH(int, behaviour);
    m_plainServer->setBehaviour(TestServer::Behaviour(behaviour));

    RemoteObject first("Counter", plainUrl(m_plainServer->port()));
    RemoteObject second("Counter", plainUrl(m_plainServer->port(), "/other"));
    QSignalSpy firstError(&first, &RemoteObject::error);
    QSignalSpy secondError(&second, &RemoteObject::error);
    QTRY_COMPARE(firstError.count(), 1);
    QTRY_COMPARE(secondError.count(), 1);
    COMPARE_ERROR(errorAt(firstError), connectionError(Vorn::ConnectionDroppedError));
    COMPARE_ERROR(errorAt(secondError), connectionError(Vorn::ConnectionDroppedError));
    // One accepted WebSocket shows that the two objects shared it and that neither opened another
    // after the close.
    QCOMPARE(m_plainServer->acceptedConnections(), 1);
}

void tst_ClientConnection::connectionFailingWhileOpeningIsNotKept_data()
{
    QTest::addColumn<bool>("ownConnection");
    QTest::newRow("shared") << false;
    QTest::newRow("own") << true;
}

void tst_ClientConnection::connectionFailingWhileOpeningIsNotKept()
{
    QFETCH(bool, ownConnection);

    // The URL passes the remote object's check, but the WebSocket refuses it within open().
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Given url is invalid"));
    RemoteObject broken("Counter", plainUrl(m_plainServer->port(), "/a%0D%0Ab"), QVariant(),
                        QSslConfiguration::defaultConfiguration(), QNetworkProxy(), ownConnection);
    QSignalSpy brokenError(&broken, &RemoteObject::error);
    QTRY_COMPARE(brokenError.count(), 1);
    COMPARE_ERROR(errorAt(brokenError), connectionError(Vorn::InvalidRemoteObjectUrlError));

    // The broken object is still alive here, so a failed connection left in the table could be
    // found for this one, which goes to the same server. The single accepted WebSocket belongs to
    // this object; the broken one never got that far.
    RemoteObject working("Counter", plainUrl(m_plainServer->port()));
    QSignalSpy workingConnected(&working, &RemoteObject::connected);
    QTRY_COMPARE(workingConnected.count(), 1);
    QCOMPARE(m_plainServer->acceptedConnections(), 1);
}

void tst_ClientConnection::unreachableServerReportsTheSocketError()
{
    // A port that nothing listens on: the kernel chose it, then it was released.
    QTcpServer released;
    QVERIFY2(released.listen(QHostAddress::LocalHost), "No port to release.");
    const quint16 port = released.serverPort();
    released.close();

    RemoteObject first("Counter", plainUrl(port));
    RemoteObject second("Counter", plainUrl(port, "/other"));
    QSignalSpy firstError(&first, &RemoteObject::error);
    QSignalSpy secondError(&second, &RemoteObject::error);
    QTRY_COMPARE(firstError.count(), 1);
    QTRY_COMPARE(secondError.count(), 1);
    // The refusal itself, not a dropped connection, for every remote object of the connection.
    COMPARE_ERROR(errorAt(firstError),
                  Vorn::makeErrorInfo(QAbstractSocket::ConnectionRefusedError));
    COMPARE_ERROR(errorAt(secondError),
                  Vorn::makeErrorInfo(QAbstractSocket::ConnectionRefusedError));
}

void tst_ClientConnection::callsRemoteSlotsOverTls()
{
    RemoteObject remoteObject("Counter", tlsUrl(m_tlsServer->port()), QVariant(),
                              clientSslConfiguration(m_certificate));
    // Called without waiting for connected, so the request has to be held until the TLS connection
    // and the remote object are ready; 20 + 22 must then come back as 42.
    auto sum = remoteObject.callRemoteSlot("add", 20, 22);
    QSignalSpy sumSpy(sum.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE_WITH_TIMEOUT(sumSpy.count(), 1, 10000);
    QCOMPARE(sumSpy.at(0).at(0), QVariant(42));
    QCOMPARE(m_tlsServer->acceptedConnections(), 1);
}

void tst_ClientConnection::sendsLargeMessagesWithoutWaitingForAcknowledgements_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS") << true;
}

void tst_ClientConnection::sendsLargeMessagesWithoutWaitingForAcknowledgements()
{
    // With Nagle's algorithm a message whose WebSocket header and payload are written apart
    // waits for the server's delayed acknowledgement of the header. Small messages keep it.
    QFETCH(bool, tls);
    TestServer* server = tls ? m_tlsServer.get() : m_plainServer.get();
    RemoteObject remoteObject(
        "Counter", tls ? tlsUrl(server->port()) : plainUrl(server->port()), QVariant(),
        tls ? clientSslConfiguration(m_certificate) : QSslConfiguration::defaultConfiguration());
    auto small = remoteObject.callRemoteSlot("echo", QStringLiteral("small"));
    QSignalSpy smallSpy(small.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE_WITH_TIMEOUT(smallSpy.count(), 1, 10000);
    // Read while the connection is open and after the answer, when the small message has certainly
    // been sent. The one 0 means a single client socket with Nagle's algorithm still on.
    QCOMPARE(noDelayOfSocketsConnectedTo(server->port()), QList<int> { 0 });

    // 48 * 1024 gives 49152 characters. The test fixes behaviour only for this size and for the
    // five characters before it, not where the client switches.
    const QString text(48 * 1024, QLatin1Char('x'));
    auto large = remoteObject.callRemoteSlot("echo", text);
    QSignalSpy largeSpy(large.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE_WITH_TIMEOUT(largeSpy.count(), 1, 10000);
    QCOMPARE(largeSpy.at(0).at(0).toString(), text);
    // Still one entry, now 1: the option was changed on the existing socket, not by opening
    // another connection.
    QCOMPARE(noDelayOfSocketsConnectedTo(server->port()), QList<int> { 1 });
}

void tst_ClientConnection::refusesAnUntrustedCertificate()
{
    // No TLS configuration is passed, so nothing makes the self-signed certificate trusted. The
    // client gives up during the TLS handshake, which is why the server never accepts a WebSocket.
    RemoteObject remoteObject("Counter", tlsUrl(m_tlsServer->port()));
    QSignalSpy errorSpy(&remoteObject, &RemoteObject::error);
    QSignalSpy connectedSpy(&remoteObject, &RemoteObject::connected);
    QTRY_COMPARE_WITH_TIMEOUT(errorSpy.count(), 1, 10000);
    QVERIFY2(errorAt(errorSpy).type() == Vorn::SslErrorType,
             qPrintable(describe(errorAt(errorSpy))));
    QCOMPARE(connectedSpy.count(), 0);
    QCOMPARE(m_tlsServer->acceptedConnections(), 0);
}

void tst_ClientConnection::endingThreadClosesItsConnections_data()
{
    QTest::addColumn<int>("release");
    QTest::addColumn<bool>("ownConnection");

    // Two kinds of connection times three ways of release give six rows.
    for (const bool ownConnection : { false, true }) {
        const QByteArray kind = ownConnection ? "own connection, " : "shared connection, ";
        // The usual way: objects of the thread are deleted once it has finished.
        QTest::newRow(kind + "deleted after the thread finished")
            << int(DeletedWhenThreadFinished) << ownConnection;
        QTest::newRow(kind + "released in the thread's last pass")
            << int(ReleasedInLastPass) << ownConnection;
        // Its internal could no longer be deleted in the ended thread: under the leak checker
        // this fails when the thread's end does not let it go.
        QTest::newRow(kind + "deleted from another thread after the end")
            << int(DeletedFromOtherThreadAfterEnd) << ownConnection;
    }
}

void tst_ClientConnection::endingThreadClosesItsConnections()
{
    QFETCH(int, release);
    QFETCH(bool, ownConnection);

    QThread thread;
    auto* client = new ThreadedClient(plainUrl(m_plainServer->port()), ownConnection);
    client->moveToThread(&thread);
    connect(&thread, &QThread::started, client, &ThreadedClient::start);
    // In the remaining case the test deletes the client itself, so deleteLater must not be
    // connected as well.
    if (release == DeletedWhenThreadFinished || release == ReleasedInLastPass)
        connect(&thread, &QThread::finished, client, &QObject::deleteLater);
    int connected = 0;
    connect(client, &ThreadedClient::connected, this, [&connected] { ++connected; });
    thread.start();
    QTRY_COMPARE(connected, 1);
    QCOMPARE(m_plainServer->openConnections(), 1);

    // The other two cases quit with the remote object still alive, so the connection has to be
    // closed by the thread's end and not by a release.
    if (release == ReleasedInLastPass)
        QMetaObject::invokeMethod(client, &ThreadedClient::releaseAndQuit);
    else
        thread.quit();
    // Blocks the server's thread as well, so the close frame has to leave the client without any
    // help from the server. The server reads it in the wait that follows.
    QVERIFY(thread.wait(10000));

    // Closed with a close frame, not dropped.
    QTRY_COMPARE(m_plainServer->openConnections(), 0);
    QCOMPARE(m_plainServer->receivedCloseCodes(), QList<int> { 1000 });
    QTRY_COMPARE(Counter::liveInstances, 0);

    // Possible only because wait() has returned: the thread no longer runs, so nothing else can be
    // using the client. The connection was already closed and its Counter gone before this
    // release.
    if (release == DeletedFromOtherThreadAfterEnd) {
        client->release();
        delete client;
    }
}

// Provides a QCoreApplication, and so an event loop for sockets and queued calls, without needing
// a display.
QTEST_GUILESS_MAIN(tst_ClientConnection)

#include "tst_clientconnection.moc"
