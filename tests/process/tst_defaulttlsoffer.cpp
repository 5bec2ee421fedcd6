/*
 * Finds out which protocol and cipher pairs a listener's TLS settings accept, by running a real
 * TLS server in the test process and letting the openssl command line tool connect to it. The
 * first step makes a self-signed RSA certificate and stores its paths in the shared listener
 * settings, which the tests use as they are or copy before adding a cipher list.
 * listenerSslConfiguration turns those settings into a QSslConfiguration, and handshakeSucceeds
 * offers a single cipher to a server built from it. Rows that expect a refusal pass when that
 * handshake fails.
 */
#include "ListenerConfig.h"
#include "ListenerSslConfiguration.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Vorn::Server::ListenerConfig;
using Vorn::Server::listenerSslConfiguration;

namespace {

// Completes the server side of a TLS handshake on every accepted socket.
class TlsServer : public QTcpServer
{
public:
    explicit TlsServer(const QSslConfiguration& configuration)
        : m_configuration(configuration)
    { }

protected:
    // QTcpServer calls this for a new connection. The socket is not queued as a pending
    // connection, so nobody has to fetch it; as a child of the server it is deleted with the
    // server at the latest.
    void incomingConnection(qintptr socketDescriptor) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(m_configuration);
        // A socket that got no descriptor never emits disconnected, so the deleteLater connection
        // below could not free it.
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // In Qt 5 sslErrors is also the name of a getter, so qOverload picks the signal.
        connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), socket,
                &QSslSocket::abort);
        // This only begins the handshake; the event loop carries it on. The connections above must
        // exist before that, or an early error or disconnect would go unnoticed.
        socket->startServerEncryption();
    }

private:
    QSslConfiguration m_configuration;
};

} // namespace

class tst_DefaultTlsOffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offersOnlyForwardSecretAeadCiphersByDefault_data();
    void offersOnlyForwardSecretAeadCiphersByDefault();
    void keepsExplicitCipherListAsGiven();
    void limitsTls13SuitesOnlyWhenTheListNamesOne_data();
    void limitsTls13SuitesOnlyWhenTheListNamesOne();

private:
    // Whether openssl s_client completes a handshake with the given protocol and cipher.
    bool handshakeSucceeds(const QSslConfiguration& configuration, const QString& protocol,
                           const QString& cipher, QByteArray* output);

    QTemporaryDir m_directory;
    ListenerConfig m_listener;
};

void tst_DefaultTlsOffer::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_listener.address = QStringLiteral("127.0.0.1");
    m_listener.certificate = m_directory.filePath(QStringLiteral("certificate.pem"));
    m_listener.privateKey = m_directory.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The key has to be RSA: the TLS 1.2 ciphers expected to succeed in these tests all
    // authenticate with an RSA certificate. The -nodes option leaves the key unencrypted, so no
    // pass phrase is needed to load it.
    openssl.start(QStringLiteral("openssl"),
                  { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-days", "1", "-keyout", m_listener.privateKey, "-out",
                    m_listener.certificate });
    QVERIFY(openssl.waitForFinished(60000));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());
}

// Listens on a port chosen by the system, so parallel runs do not collide, and offers the server
// just the one cipher. On return, output holds what the client printed, for use in failure
// messages; it stays untouched if the server cannot listen.
bool tst_DefaultTlsOffer::handshakeSucceeds(const QSslConfiguration& configuration,
                                            const QString& protocol, const QString& cipher,
                                            QByteArray* output)
{
    TlsServer server(configuration);
    if (!server.listen(QHostAddress::LocalHost, 0))
        return false;
    QStringList arguments { QStringLiteral("s_client"), QStringLiteral("-connect"),
                            QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), protocol };
    // The openssl tool takes TLS 1.3 suites through an option of their own. A name such as
    // TLS_AES_128_GCM_SHA256 given to -cipher would not restrict what is offered over TLS 1.3.
    arguments << (protocol == QLatin1String("-tls1_3") ? QStringLiteral("-ciphersuites")
                                                       : QStringLiteral("-cipher"))
              << cipher;
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("openssl"), arguments);
    // At the end of its input s_client closes the connection and exits. With the channel left open
    // it would wait for input after a good handshake, until the time limit below.
    client.closeWriteChannel();
    // The server answers from this thread's event loop, so the wait must keep it turning.
    QElapsedTimer elapsed;
    elapsed.start();
    while (client.state() != QProcess::NotRunning && elapsed.elapsed() < 30000)
        QTest::qWait(20);
    *output = client.readAll();
    // A client still running after 30 seconds counts as a failure. The exit code alone is not
    // relied on: the output must also name the cipher that was asked for.
    return client.state() == QProcess::NotRunning && client.exitStatus() == QProcess::NormalExit
        && client.exitCode() == 0 && output->contains("Cipher is " + cipher.toLatin1());
}

void tst_DefaultTlsOffer::offersOnlyForwardSecretAeadCiphersByDefault_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("TLS 1.2 ECDHE AES-128-GCM") << "-tls1_2"
                                               << "ECDHE-RSA-AES128-GCM-SHA256" << true;
    QTest::newRow("TLS 1.2 ECDHE AES-256-GCM") << "-tls1_2"
                                               << "ECDHE-RSA-AES256-GCM-SHA384" << true;
    QTest::newRow("TLS 1.2 ECDHE ChaCha20-Poly1305") << "-tls1_2"
                                                     << "ECDHE-RSA-CHACHA20-POLY1305" << true;
    QTest::newRow("TLS 1.3 AES-128-GCM") << "-tls1_3"
                                         << "TLS_AES_128_GCM_SHA256" << true;
    QTest::newRow("TLS 1.3 AES-256-GCM") << "-tls1_3"
                                         << "TLS_AES_256_GCM_SHA384" << true;
    QTest::newRow("TLS 1.3 ChaCha20-Poly1305") << "-tls1_3"
                                               << "TLS_CHACHA20_POLY1305_SHA256" << true;
    // The refused rows each lack a property or use another key exchange: static RSA gives no
    // forward secrecy, even with AES-GCM, and the CBC ciphers are not AEAD, even with ECDHE.
    QTest::newRow("static RSA with CBC-SHA1") << "-tls1_2"
                                              << "AES128-SHA" << false;
    QTest::newRow("static RSA with AES-GCM") << "-tls1_2"
                                             << "AES256-GCM-SHA384" << false;
    QTest::newRow("ECDHE with CBC-SHA1") << "-tls1_2"
                                         << "ECDHE-RSA-AES128-SHA" << false;
    QTest::newRow("ECDHE with CBC-SHA256") << "-tls1_2"
                                           << "ECDHE-RSA-AES128-SHA256" << false;
    // Finite-field DHE with AES-GCM is both forward secret and AEAD, yet the default list is
    // expected to leave it out.
    QTest::newRow("finite-field DHE with AES-GCM") << "-tls1_2"
                                                   << "DHE-RSA-AES128-GCM-SHA256" << false;
}

void tst_DefaultTlsOffer::offersOnlyForwardSecretAeadCiphersByDefault()
{
    QFETCH(QString, protocol);
    QFETCH(QString, cipher);
    QFETCH(bool, accepted);

    QByteArray output;
    const bool succeeded
        = handshakeSucceeds(listenerSslConfiguration(m_listener), protocol, cipher, &output);
    QVERIFY2(succeeded == accepted,
             qPrintable(QStringLiteral("%1 handshake with %2: %3\n%4")
                            .arg(succeeded ? "a" : "no", cipher,
                                 accepted ? "expected to succeed" : "expected to be refused",
                                 QString::fromLocal8Bit(output.right(2000)))));
}

void tst_DefaultTlsOffer::keepsExplicitCipherListAsGiven()
{
    ListenerConfig listener = m_listener;
    // The rows above expect this very cipher to be refused by default, so a handshake here shows
    // that the given list replaced the default one. The change is made on a copy, because the
    // other tests need m_listener without a list.
    listener.ciphers = QStringList { QStringLiteral("AES128-SHA") };
    QByteArray output;
    QVERIFY2(handshakeSucceeds(listenerSslConfiguration(listener), QStringLiteral("-tls1_2"),
                               QStringLiteral("AES128-SHA"), &output),
             output.right(2000).constData());
}

void tst_DefaultTlsOffer::limitsTls13SuitesOnlyWhenTheListNamesOne_data()
{
    QTest::addColumn<QStringList>("ciphers");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<bool>("accepted");

    // The two lists differ by one TLS 1.3 name. With tls12Only, TLS_AES_256_GCM_SHA384 is still
    // accepted; with withTls13 it is refused, since TLS_AES_128_GCM_SHA256 is then the one suite
    // left.
    const QStringList tls12Only { QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256") };
    const QStringList withTls13
        = tls12Only + QStringList { QStringLiteral("TLS_AES_128_GCM_SHA256") };
    QTest::newRow("no TLS 1.3 name leaves AES-256-GCM") << tls12Only << "-tls1_3"
                                                        << "TLS_AES_256_GCM_SHA384" << true;
    QTest::newRow("no TLS 1.3 name leaves ChaCha20-Poly1305")
        << tls12Only << "-tls1_3"
        << "TLS_CHACHA20_POLY1305_SHA256" << true;
    QTest::newRow("a TLS 1.3 name keeps itself") << withTls13 << "-tls1_3"
                                                 << "TLS_AES_128_GCM_SHA256" << true;
    QTest::newRow("a TLS 1.3 name removes the others") << withTls13 << "-tls1_3"
                                                       << "TLS_AES_256_GCM_SHA384" << false;
    // Adding a TLS 1.3 name must not open up TLS 1.2: the AES-256 cipher is in neither list and
    // stays refused.
    QTest::newRow("TLS 1.2 stays as listed") << withTls13 << "-tls1_2"
                                             << "ECDHE-RSA-AES256-GCM-SHA384" << false;
}

// Qt hands the TLS 1.3 names of the list to the library apart from the others, and hands none
// when the list has none, which leaves the library's own TLS 1.3 suites.
void tst_DefaultTlsOffer::limitsTls13SuitesOnlyWhenTheListNamesOne()
{
    QFETCH(QStringList, ciphers);
    QFETCH(QString, protocol);
    QFETCH(QString, cipher);
    QFETCH(bool, accepted);

    ListenerConfig listener = m_listener;
    listener.ciphers = ciphers;
    QByteArray output;
    const bool succeeded
        = handshakeSucceeds(listenerSslConfiguration(listener), protocol, cipher, &output);
    QVERIFY2(succeeded == accepted,
             qPrintable(QStringLiteral("%1 handshake with %2: %3\n%4")
                            .arg(succeeded ? "a" : "no", cipher,
                                 accepted ? "expected to succeed" : "expected to be refused",
                                 QString::fromLocal8Bit(output.right(2000)))));
}

QTEST_GUILESS_MAIN(tst_DefaultTlsOffer)

#include "tst_defaulttlsoffer.moc"
