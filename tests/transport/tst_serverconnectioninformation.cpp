#include "HandlerTestSupport.h"
#include "TestServer.h"

#include <QSslSocket>
#include <QTest>
#include <QThread>

using Vorn::ConnectionInformation;
using Vorn::QObjectEndpoint;

class tst_ServerConnectionInformation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void plainConnectionHasUnencryptedValues();
    void tlsConnectionReportsNegotiatedValues();
    void keepsTheInstantiationArgument_data();
    void keepsTheInstantiationArgument();
    void objectsOfOneConnectionShareValuesAndAbortDropsAll();
    void informationOutlivesItsConnection();
    void abortFromAnotherThreadIsCarriedOutInConnectionThread();

private:
    // Instantiates a Greeter per argument over one connection; their information, in order.
    QList<QSharedPointer<ConnectionInformation>>
    instantiate(ClientPeer& peer, const QVariantList& arguments, const QString& scheme = "vorn");

    // Generated once in initTestCase(). It serves as the server's certificate and as input for the
    // client's TLS configuration.
    TestCertificate certificate;
    QScopedPointer<HandlerTestServer> server;
};

void tst_ServerConnectionInformation::initTestCase()
{
    LogCapture::install();
    QVERIFY2(certificate.generate(), qPrintable(certificate.errorText()));
}

void tst_ServerConnectionInformation::init()
{
    server.reset(new HandlerTestServer);
    QVERIFY(server->start());
}

void tst_ServerConnectionInformation::cleanup()
{
    server.reset();
    // Objects released with deleteLater() would otherwise wait for an event loop and could survive
    // into the next test, where leftover Greeters would disturb the checks on instances().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns an empty list as soon as one instantiation fails. Callers therefore compare the size
// before they call first() or at(), which must not be used on an empty list.
QList<QSharedPointer<ConnectionInformation>>
tst_ServerConnectionInformation::instantiate(ClientPeer& peer, const QVariantList& arguments,
                                             const QString& scheme)
{
    // Greeters that already exist are skipped: with two present before, the new ones start at
    // index 2.
    const int before = Greeter::instances().size();
    const QSslConfiguration sslConfiguration = scheme == QLatin1String("vorns")
        ? clientSslConfiguration(certificate)
        : QSslConfiguration::defaultConfiguration();
    peer.open(server->url(scheme), false, sslConfiguration);
    for (const QVariant& argument : arguments) {
        const auto endpoint = peer.createEndpoint();
        if (ClientPeer::instantiate(endpoint, server->url(scheme), argument).isEmpty())
            return {};
    }
    QList<QSharedPointer<ConnectionInformation>> result;
    // Copies the shared pointers, so the information stays usable after the Greeter that held it
    // is gone.
    for (int i = before; i < Greeter::instances().size(); ++i)
        result.append(Greeter::instances().at(i)->information);
    return result;
}

void tst_ServerConnectionInformation::plainConnectionHasUnencryptedValues()
{
    ClientPeer peer;
    const auto informations = instantiate(peer, { QVariant() });
    QCOMPARE(informations.size(), 1);
    const auto information = informations.first();

    QVERIFY(!information->isEncrypted());
    // Without encryption the expected value is AnyProtocol, not UnknownProtocol.
    QCOMPARE(information->sessionProtocol(), QSsl::AnyProtocol);
    QVERIFY(information->sessionCipher().isNull());
    QVERIFY(information->localCertificate().isNull());
    QVERIFY(information->peerCertificate().isNull());
    QVERIFY(information->localCertificateChain().isEmpty());
    QVERIFY(information->peerCertificateChain().isEmpty());
    QVERIFY(information->sslConfiguration() == QSslConfiguration());

    QVERIFY(!information->proxyProtocolEnabled());
    QVERIFY(information->proxyIp().isEmpty());
    QCOMPARE(information->proxyPort(), quint16(0));
    QVERIFY(information->proxiedIp().isEmpty());
    QCOMPARE(information->proxiedPort(), quint16(0));

    QCOMPARE(information->localIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(information->localPort(), server->serverPort());
    QCOMPARE(information->peerIp(), QStringLiteral("127.0.0.1"));
    // The server's peer is the client, so its peer port must equal the local port of the client's
    // socket.
    QCOMPARE(information->peerPort(), peer.socket->localPort());
}

void tst_ServerConnectionInformation::tlsConnectionReportsNegotiatedValues()
{
    QSslConfiguration serverConfiguration = QSslConfiguration::defaultConfiguration();
    serverConfiguration.setLocalCertificate(certificate.certificate);
    serverConfiguration.setPrivateKey(certificate.privateKey);
    serverConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->connectionSettings.tlsEnabled = true;
    server->connectionSettings.sslConfiguration = serverConfiguration;

    ClientPeer peer;
    const auto informations = instantiate(peer, { QVariant() }, QStringLiteral("vorns"));
    QCOMPARE(informations.size(), 1);
    const auto information = informations.first();

    QVERIFY(information->isEncrypted());
    QCOMPARE(information->localCertificate(), certificate.certificate);
    QCOMPARE(information->localCertificateChain().value(0), certificate.certificate);
    QVERIFY(information->peerCertificate().isNull());
    QVERIFY(information->peerCertificateChain().isEmpty());
    QVERIFY(!information->sessionCipher().isNull());
    QVERIFY(information->sessionProtocol() != QSsl::UnknownProtocol);
    QCOMPARE(information->sslConfiguration().localCertificate(), certificate.certificate);
    QCOMPARE(information->localPort(), server->serverPort());
    QCOMPARE(information->peerPort(), peer.socket->localPort());
}

void tst_ServerConnectionInformation::keepsTheInstantiationArgument_data()
{
    QTest::addColumn<QVariant>("argument");
    QTest::newRow("no argument") << QVariant();
    QTest::newRow("text") << QVariant(QStringLiteral("guest"));
    QTest::newRow("map") << QVariant(QVariantMap { { "id", 7 }, { "name", "x" } });
}

void tst_ServerConnectionInformation::keepsTheInstantiationArgument()
{
    QFETCH(QVariant, argument);
    ClientPeer peer;
    const auto informations = instantiate(peer, { argument });
    QCOMPARE(informations.size(), 1);
    // Validity is compared on its own because a missing argument must arrive as an invalid variant
    // and not as some empty value.
    QCOMPARE(informations.first()->argument().isValid(), argument.isValid());
    QCOMPARE(informations.first()->argument(), argument);
}

// Two objects over one connection differ in their argument but share the connection. Aborting
// through the second one must therefore drop the first as well.
void tst_ServerConnectionInformation::objectsOfOneConnectionShareValuesAndAbortDropsAll()
{
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    const auto informations = instantiate(peer, { 1, 2 });
    QCOMPARE(informations.size(), 2);
    const auto& first = informations.at(0);
    const auto& second = informations.at(1);
    QCOMPARE(first->argument(), QVariant(1));
    QCOMPARE(second->argument(), QVariant(2));
    QCOMPARE(first->localIp(), second->localIp());
    QCOMPARE(first->localPort(), second->localPort());
    QCOMPARE(first->peerIp(), second->peerIp());
    QCOMPARE(first->peerPort(), second->peerPort());
    QCOMPARE(first->isEncrypted(), second->isEncrypted());
    QCOMPARE(first->sessionProtocol(), second->sessionProtocol());

    // The spies must exist before the abort, since they record nothing that was emitted earlier.
    QSignalSpy firstError(peer.endpoints.at(0).data(), &QObjectEndpoint::error);
    QSignalSpy secondError(peer.endpoints.at(1).data(), &QObjectEndpoint::error);
    second->abort();

    QTRY_VERIFY(!disconnected.isEmpty());
    QCOMPARE(peer.closeCode, -1); // an abort sends no close frame
    const QStringList dropped = onlyError(Vorn::ConnectionDroppedError);
    QTRY_COMPARE(errorDescriptions(firstError), dropped);
    QTRY_COMPARE(errorDescriptions(secondError), dropped);
    // Two objects, but one handler, because the handler belongs to the connection.
    QTRY_COMPARE(server->finishedHandlers, 1);
}

// Information that is still held after its connection has gone must keep its values, and abort()
// on it must do nothing harmful, whichever thread calls it.
void tst_ServerConnectionInformation::informationOutlivesItsConnection()
{
    QSharedPointer<ConnectionInformation> kept;
    quint16 peerPort = 0;
    {
        ClientPeer peer;
        const auto informations = instantiate(peer, { QStringLiteral("kept") });
        QCOMPARE(informations.size(), 1);
        kept = informations.first();
        // Noted now because the client's socket is destroyed at the end of this block.
        peerPort = peer.socket->localPort();
        peer.socket->close();
        QTRY_COMPARE(server->finishedHandlers, 1);
    }
    // Let the handler, the WebSockets, the raw socket and the object go.
    QTRY_VERIFY(Greeter::instances().isEmpty());
    server.reset();
    // Done twice because a destructor run in the first round may itself call deleteLater() on
    // further objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    kept->abort();
    // Capturing by reference is enough here, since wait() keeps this function from going on while
    // the thread uses the pointer.
    QScopedPointer<QThread> otherThread(QThread::create([&kept] { kept->abort(); }));
    otherThread->start();
    QVERIFY(otherThread->wait(5000));
    QCOMPARE(kept->argument(), QVariant(QStringLiteral("kept")));
    QCOMPARE(kept->peerPort(), peerPort);
    QCOMPARE(kept->localIp(), QStringLiteral("127.0.0.1"));
}

void tst_ServerConnectionInformation::abortFromAnotherThreadIsCarriedOutInConnectionThread()
{
    ClientPeer peer;
    QSignalSpy disconnected(&peer, &ClientPeer::disconnected);
    const auto informations = instantiate(peer, { 1 });
    QCOMPARE(informations.size(), 1);
    const QSharedPointer<ConnectionInformation> information = informations.first();

    // The socket belongs to this thread; the other thread only asks for the abort.
    QScopedPointer<QThread> otherThread(QThread::create([information] { information->abort(); }));
    otherThread->start();
    QVERIFY(otherThread->wait(5000));
    // The other thread has finished, yet nothing has happened: wait() blocks without processing
    // events, so the request is still queued for this thread. The QTRY check below runs the event
    // loop and lets it through.
    QCOMPARE(server->finishedHandlers, 0);

    QTRY_VERIFY(!disconnected.isEmpty());
    QCOMPARE(peer.closeCode, -1); // dropped without a close frame
    QTRY_COMPARE(server->finishedHandlers, 1);
}

QTEST_MAIN(tst_ServerConnectionInformation)
#include "tst_serverconnectioninformation.moc"
