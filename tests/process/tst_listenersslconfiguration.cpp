/*
 * Builds listener settings, passes them to listenerSslConfiguration and compares the resulting
 * QSslConfiguration with values obtained from Qt itself. The certificate, key and Diffie-Hellman
 * files are generated once by the openssl command line tool, and the tests reach them through
 * paths kept in the test object. Tests usually take a fresh TLS listener from tlsListener(),
 * change the fields under test and inspect the result; one writes a configuration file and goes
 * through parseConfigFile first. Qt Test calls initTestCase before the tests, and a slot ending in
 * _data before the test whose name it extends.
 */
#include "ListenerConfig.h"
#include "ListenerSslConfiguration.h"
#include "ServerConfig.h"

#include <QFile>
#include <QProcess>
#include <QSslCipher>
#include <QSslDiffieHellmanParameters>
#include <QSslEllipticCurve>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

using Vorn::Server::ListenerConfig;
using Vorn::Server::listenerSslConfiguration;

// Qt Test finds the private slots by name through the meta-object, so renaming a test means
// renaming its _data slot too. A _data row becomes one run of its test, with the columns read back
// by QFETCH under the same names.
class tst_ListenerSslConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsTheDefaultConfigurationWithoutBothFiles_data();
    void keepsTheDefaultConfigurationWithoutBothFiles();
    void loadsCertificateChainAndPrivateKey();
    void caListHoldsOnlyWhatIsConfigured_data();
    void caListHoldsOnlyWhatIsConfigured();
    void trustsSystemCaCertificatesOnlyWhenWritten_data();
    void trustsSystemCaCertificatesOnlyWhenWritten();
    void mapsTlsProtocolVersions_data();
    void mapsTlsProtocolVersions();
    void verifiesPeerOnlyForTwoWaySsl();
    void acceptsEllipticCurvesByShortOrLongName();
    void setsTheNamedCiphers();
    void readsCaCertificatesAndDhParametersInPemOrDer_data();
    void readsCaCertificatesAndDhParametersInPemOrDer();

private:
    ListenerConfig tlsListener() const;

    // Owns the generated files and removes them when the test object is destroyed, so they last
    // for the whole run.
    QTemporaryDir m_directory;
    // Empty until initTestCase fills it. The certificate is self-signed, which lets the tests use
    // the same file as server certificate and as configured CA.
    QString m_certificatePath;
    QString m_keyPath;
};

// A failure here stops Qt Test from running the other tests, so they can rely on the files being
// present.
void tst_ListenerSslConfiguration::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_certificatePath = m_directory.filePath(QStringLiteral("certificate.pem"));
    m_keyPath = m_directory.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // openssl reports errors on standard error; merging the channels puts that text into readAll()
    // and so into the failure messages below.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // With -nodes the key is written unencrypted, so no passphrase is asked for. The RSA key type
    // and the name localhost are what loadsCertificateChainAndPrivateKey later expects.
    openssl.start(QStringLiteral("openssl"),
                  { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-days", "1", "-keyout", m_keyPath, "-out", m_certificatePath });
    // This is also false when openssl cannot be started, so a machine without the tool fails here
    // and not at the exit code.
    QVERIFY(openssl.waitForFinished(60000));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());

    // The order matters: dh.der is converted from dh.pem, so the parameters must be generated
    // first. The DER files hold the same content as their PEM counterparts, which lets one
    // expected value serve both encodings.
    const QList<QStringList> commands {
        { "x509", "-in", m_certificatePath, "-outform", "DER", "-out",
          m_directory.filePath(QStringLiteral("certificate.der")) },
        { "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048", "-out",
          m_directory.filePath(QStringLiteral("dh.pem")) },
        { "dhparam", "-in", m_directory.filePath(QStringLiteral("dh.pem")), "-outform", "DER",
          "-out", m_directory.filePath(QStringLiteral("dh.der")) },
    };
    // One QProcess is reused, so a command must have finished before the next start() and before
    // its output files are read.
    for (const QStringList& command : commands) {
        openssl.start(QStringLiteral("openssl"), command);
        QVERIFY(openssl.waitForFinished(60000));
        QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());
    }
}

// Returns a new object by value, so a test can change its copy without affecting others. Fields
// not set here keep the defaults of ListenerConfig. It needs the paths set by initTestCase.
ListenerConfig tst_ListenerSslConfiguration::tlsListener() const
{
    ListenerConfig listener;
    listener.address = QStringLiteral("127.0.0.1");
    // The tests inspect configuration objects and do not open this port.
    listener.port = 8765;
    listener.certificate = m_certificatePath;
    listener.privateKey = m_keyPath;
    return listener;
}

// The row with both files is left out because loadsCertificateChainAndPrivateKey covers it.
void tst_ListenerSslConfiguration::keepsTheDefaultConfigurationWithoutBothFiles_data()
{
    QTest::addColumn<bool>("withCertificate");
    QTest::addColumn<bool>("withKey");

    QTest::newRow("neither") << false << false;
    QTest::newRow("certificate only") << true << false;
    QTest::newRow("private key only") << false << true;
}

void tst_ListenerSslConfiguration::keepsTheDefaultConfigurationWithoutBothFiles()
{
    QFETCH(bool, withCertificate);
    QFETCH(bool, withKey);

    ListenerConfig listener = tlsListener();
    if (!withCertificate)
        listener.certificate.clear();
    if (!withKey)
        listener.privateKey.clear();
    // Values that would change a TLS configuration are ignored without both files.
    listener.twoWaySSL = true;
    listener.addDefaultCaCerts = false;
    listener.tlsProtocol = QStringLiteral("1.3");
    // The whole configuration is compared, so a verify mode or protocol taken from the fields
    // above would make this fail.
    QVERIFY(listenerSslConfiguration(listener) == QSslConfiguration::defaultConfiguration());
}

void tst_ListenerSslConfiguration::loadsCertificateChainAndPrivateKey()
{
    const QSslConfiguration configuration = listenerSslConfiguration(tlsListener());
    QVERIFY(configuration != QSslConfiguration::defaultConfiguration());
    // The generated file holds a single self-signed certificate, so the chain has one entry and no
    // intermediates.
    QCOMPARE(configuration.localCertificateChain().size(), 1);
    // subjectInfo returns a list because a subject may repeat an attribute, hence the comparison
    // with a one-element list.
    QCOMPARE(configuration.localCertificate().subjectInfo(QSslCertificate::CommonName),
             QStringList { "localhost" });
    QVERIFY(!configuration.privateKey().isNull());
    QCOMPARE(configuration.privateKey().algorithm(), QSsl::Rsa);
}

void tst_ListenerSslConfiguration::caListHoldsOnlyWhatIsConfigured_data()
{
    QTest::addColumn<bool>("addDefaultCaCerts");
    QTest::addColumn<bool>("withCaFile");

    QTest::newRow("nothing gives an empty list") << false << false;
    QTest::newRow("one file") << false << true;
    QTest::newRow("system certificates") << true << false;
    QTest::newRow("system certificates and one file") << true << true;
}

// The lists are compared element by element, so order counts: system certificates come first, then
// those from the configured file. With neither source the expected list stays empty.
void tst_ListenerSslConfiguration::caListHoldsOnlyWhatIsConfigured()
{
    QFETCH(bool, addDefaultCaCerts);
    QFETCH(bool, withCaFile);

    ListenerConfig listener = tlsListener();
    listener.addDefaultCaCerts = addDefaultCaCerts;
    QList<QSslCertificate> expected;
    if (addDefaultCaCerts)
        expected = QSslConfiguration::systemCaCertificates();
    if (withCaFile) {
        listener.caCertificates = QStringList { m_certificatePath };
        expected += QSslCertificate::fromPath(m_certificatePath);
    }
    QCOMPARE(listenerSslConfiguration(listener).caCertificates(), expected);
}

void tst_ListenerSslConfiguration::trustsSystemCaCertificatesOnlyWhenWritten_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("trustsSystemStore");

    // An empty line leaves the key out of the file, so this row checks the default that applies
    // when nothing is written.
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("false") << QByteArray("addDefaultCaCerts = false\n") << false;
    QTest::newRow("true") << QByteArray("addDefaultCaCerts = true\n") << true;
}

// Qt reads the system store from fixed folders (SSL_CERT_FILE and SSL_CERT_DIR change nothing),
// so a CA known only to that store is shown on the CA list the listener's handshakes trust: the
// system store's first certificate, and the configured CA beside it.
void tst_ListenerSslConfiguration::trustsSystemCaCertificatesOnlyWhenWritten()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, trustsSystemStore);

    const QList<QSslCertificate> systemStore = QSslConfiguration::systemCaCertificates();
    // Without this check constFirst() below would be called on an empty list.
    QVERIFY2(!systemStore.isEmpty(), "This machine has no system CA certificates.");
    // A placeholder file with the execute bit set, named by remoteObjectsLib in the configuration.
    // The test itself does not load it.
    const QString library = m_directory.filePath(QStringLiteral("libobjects.so"));
    QFile libraryFile(library);
    QVERIFY(libraryFile.open(QIODevice::WriteOnly));
    libraryFile.write("contents");
    libraryFile.close();
    QVERIFY(libraryFile.setPermissions(libraryFile.permissions() | QFile::ExeOwner));
    const QString path = m_directory.filePath(QStringLiteral("trust.conf"));
    QFile file(path);
    // The rows share this path, so the text of the previous row has to be discarded.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The row's line goes last so that it falls inside the [Listener.a] section, and the newline
    // before it keeps it separate from caCertificates.
    file.write("[Common]\nremoteObjectsLib = " + library.toUtf8()
               + "\n[Listener.a]\naddress = 127.0.0.1\nport = 8765\ncertificate = "
               + m_certificatePath.toUtf8() + "\nprivateKey = " + m_keyPath.toUtf8()
               + "\ntwoWaySSL = true\ncaCertificates = " + m_certificatePath.toUtf8() + "\n"
               + line);
    // Closing flushes the buffered text to disk before parseConfigFile opens the file by its path.
    file.close();
    const Vorn::Server::ServerConfig config = Vorn::Server::parseConfigFile(path);
    QVERIFY2(config.ok && config.error.isEmpty(), qPrintable(config.error));

    const QList<QSslCertificate> trusted
        = listenerSslConfiguration(config.listeners.constFirst()).caCertificates();
    QVERIFY2(trusted.contains(QSslCertificate::fromPath(m_certificatePath).constFirst()),
             "The configured CA is not trusted.");
    QCOMPARE(trusted.contains(systemStore.constFirst()), trustsSystemStore);
    // The exact size rules out extra entries: a store of 140 certificates must give 141 with the
    // system store trusted, and 1 without it.
    QCOMPARE(trusted.size(), trustsSystemStore ? systemStore.size() + 1 : 1);
}

void tst_ListenerSslConfiguration::readsCaCertificatesAndDhParametersInPemOrDer_data()
{
    QTest::addColumn<QString>("extension");

    QTest::newRow("PEM") << "pem";
    QTest::newRow("DER") << "der";
}

// Validation accepts both encodings of these files; the start must read what it accepted.
void tst_ListenerSslConfiguration::readsCaCertificatesAndDhParametersInPemOrDer()
{
    QFETCH(QString, extension);

    ListenerConfig listener = tlsListener();
    // Keeps system certificates out, so the CA list can be compared with the configured file
    // alone.
    listener.addDefaultCaCerts = false;
    listener.caCertificates = QStringList { m_directory.filePath("certificate." + extension) };
    listener.dhParametersFile = m_directory.filePath("dh." + extension);
    const QSslConfiguration configuration = listenerSslConfiguration(listener);
    // The expected value comes from the PEM file in both rows, so the DER row passes only if it
    // decodes to the same certificate.
    QCOMPARE(configuration.caCertificates(), QSslCertificate::fromPath(m_certificatePath));
    QVERIFY(configuration.diffieHellmanParameters().isValid());
    // Empty parameters also count as valid in Qt, so validity alone would not show that the file
    // was read.
    QVERIFY(!configuration.diffieHellmanParameters().isEmpty());
    // Qt's built-in parameters are valid and not empty either; this tells them apart from those in
    // the file.
    QVERIFY(configuration.diffieHellmanParameters()
            != QSslDiffieHellmanParameters::defaultParameters());
}

// acceptNewer chooses between the exact version and its OrLater form: "1.2" gives TlsV1_2 when
// false and TlsV1_2OrLater when true. The enum values are stored as int, a type the test columns
// already support.
void tst_ListenerSslConfiguration::mapsTlsProtocolVersions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("acceptNewer");
    QTest::addColumn<int>("expected");

    QTest::newRow("1.0") << "1.0" << false << int(QSsl::TlsV1_0);
    QTest::newRow("1.0 or later") << "1.0" << true << int(QSsl::TlsV1_0OrLater);
    QTest::newRow("1.1") << "1.1" << false << int(QSsl::TlsV1_1);
    QTest::newRow("1.1 or later") << "1.1" << true << int(QSsl::TlsV1_1OrLater);
    QTest::newRow("1.2") << "1.2" << false << int(QSsl::TlsV1_2);
    QTest::newRow("1.2 or later") << "1.2" << true << int(QSsl::TlsV1_2OrLater);
    QTest::newRow("1.3") << "1.3" << false << int(QSsl::TlsV1_3);
    QTest::newRow("1.3 or later") << "1.3" << true << int(QSsl::TlsV1_3OrLater);
    // The expected value is read from Qt at run time, so the row holds whatever default protocol
    // the Qt in use has.
    QTest::newRow("empty keeps the default")
        << "" << false << int(QSslConfiguration::defaultConfiguration().protocol());
}

void tst_ListenerSslConfiguration::mapsTlsProtocolVersions()
{
    QFETCH(QString, version);
    QFETCH(bool, acceptNewer);
    QFETCH(int, expected);

    ListenerConfig listener = tlsListener();
    listener.tlsProtocol = version;
    listener.acceptNewerTlsProtocols = acceptNewer;
    QCOMPARE(int(listenerSslConfiguration(listener).protocol()), expected);
}

void tst_ListenerSslConfiguration::verifiesPeerOnlyForTwoWaySsl()
{
    ListenerConfig listener = tlsListener();
    // tlsListener() leaves twoWaySSL untouched, so this also checks its default. With VerifyNone a
    // server does not request a client certificate.
    QCOMPARE(listenerSslConfiguration(listener).peerVerifyMode(), QSslSocket::VerifyNone);
    listener.twoWaySSL = true;
    QCOMPARE(listenerSslConfiguration(listener).peerVerifyMode(), QSslSocket::VerifyPeer);
}

void tst_ListenerSslConfiguration::acceptsEllipticCurvesByShortOrLongName()
{
    const QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(QStringLiteral("prime256v1"));
    if (!curve.isValid())
        QSKIP("The TLS backend does not know prime256v1.");
    // An empty long name would turn the second half of the test into a check of an empty entry.
    QVERIFY(!curve.longName().isEmpty());

    ListenerConfig listener = tlsListener();
    listener.ellipticCurves = QStringList { curve.shortName() };
    // Comparing with a one-element list shows that the named curve replaces the default curves and
    // is not added to them.
    QCOMPARE(listenerSslConfiguration(listener).ellipticCurves(), QVector { curve });
    listener.ellipticCurves = QStringList { curve.longName() };
    QCOMPARE(listenerSslConfiguration(listener).ellipticCurves(), QVector { curve });
}

void tst_ListenerSslConfiguration::setsTheNamedCiphers()
{
    const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
    // Two ciphers are needed for at(1) and for a meaningful order.
    QVERIFY(supported.size() >= 2);
    ListenerConfig listener = tlsListener();
    // The names are given in the reverse of Qt's order, second then first, so the checks below
    // fail if the configured order is not kept.
    listener.ciphers = QStringList { supported.at(1).name(), supported.at(0).name() };
    const QList<QSslCipher> ciphers = listenerSslConfiguration(listener).ciphers();
    QCOMPARE(ciphers.size(), 2);
    QCOMPARE(ciphers.at(0).name(), supported.at(1).name());
    QCOMPARE(ciphers.at(1).name(), supported.at(0).name());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ListenerSslConfiguration)
#include "tst_listenersslconfiguration.moc"
