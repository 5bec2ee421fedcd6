/*
 * Writes small configuration files into a temporary folder, has parseConfigFile read them, and
 * compares the listener settings or the exact error sentence that comes back. initTestCase must
 * run first: it creates the certificates, keys and parameter files that the configurations point
 * to. writeConfig adds the common section and fills in the folder's path, so a test supplies just
 * the listener lines it is about. Other tests work without a file, comparing default values
 * between the key table and the settings types, or passing address and port combinations straight
 * to validateListenerEndpoints.
 */
#include "ListenerSettings.h"
#include "ServerConfig.h"

#include <QFile>
#include <QProcess>
#include <QSslEllipticCurve>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace Vorn::Server;

class tst_ListenerConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void defaultsWhenOnlyAddressAndPortGiven();
    void readsEveryKey();
    void checksListenerValues_data();
    void checksListenerValues();
    void integerLimits_data();
    void integerLimits();
    void checksListenersInGroupOrder();
    void everyDefaultHasItsFieldsType();
    void transportSettingsStartFromTheListenerDefaults_data();
    void transportSettingsStartFromTheListenerDefaults();

    void addressAndPortCombinations_data();
    void addressAndPortCombinations();
    void combinationSentenceNamesStackMode();
    void combinationFollowsThisMachinesStackMode();

private:
    bool runOpenssl(const QStringList& arguments);
    QString writeConfig(const QByteArray& listenerGroups);
    QByteArray expand(QByteArray text) const;
    // Gives the same text that expand makes of a %DIR% path: path("dh.der") equals the expanded
    // %DIR%/dh.der. The tests rely on this when they compare file paths read from a configuration.
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
    // Numbers the configuration files, so that a test that writes two of them gets conf1.ini and
    // conf2.ini, say, and not one file overwritten.
    int m_fileCount = 0;
};

// Runs in the temporary folder, so the plain file names in the commands end up there. A program
// that cannot be started, runs for over a minute, crashes or returns a nonzero code gives false;
// its error text appears on the test's own standard error.
bool tst_ListenerConfig::runOpenssl(const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

void tst_ListenerConfig::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));

    // The order matters, because later commands read what earlier ones wrote: cert.der comes from
    // cert.pem, key.der and encrypted.pem from key.pem, and dh.der from dh.pem. The Diffie-Hellman
    // parameters come from a named group, which avoids the slow search for a new prime.
    const QList<QStringList> commands = {
        { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-days", "1",
          "-keyout", "key.pem", "-out", "cert.pem" },
        { "x509", "-in", "cert.pem", "-outform", "DER", "-out", "cert.der" },
        { "rsa", "-in", "key.pem", "-traditional", "-outform", "DER", "-out", "key.der" },
        { "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ec.pem" },
        { "rsa", "-in", "key.pem", "-aes128", "-passout", "pass:secret", "-out", "encrypted.pem" },
        { "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048", "-out",
          "dh.pem" },
        { "dhparam", "-in", "dh.pem", "-outform", "DER", "-out", "dh.der" },
    };
    for (const QStringList& command : commands)
        QVERIFY2(runOpenssl(command), qPrintable(command.join(' ')));

    // Opening the file for writing is enough to create it with no content.
    QFile empty(path("empty"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QFile garbage(path("garbage"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // The markers look like a certificate but the text between them does not decode. The file
    // therefore gets past the check for missing or empty files and fails when its data is read.
    garbage.write("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");

    // This is a text file with the execute permission set, not a library that could be loaded.
    // Configurations that name it are accepted in these tests, so parsing does not load it. The
    // three files are flushed and closed when this method returns, before a test reads them.
    QFile library(path("libobjects.so"));
    QVERIFY(library.open(QIODevice::WriteOnly));
    library.write("contents");
    QVERIFY(library.setPermissions(library.permissions() | QFile::ExeOwner));
}

// %DIR% stands for the temporary folder that holds the generated TLS files.
QByteArray tst_ListenerConfig::expand(QByteArray text) const
{
    // The text is taken by value because replace changes it in place.
    return text.replace("%DIR%", m_dir.path().toUtf8());
}

// Returns the path of a new file, which callers also need for the expected error text. A failure
// ends the program through qFatal, since QVERIFY returns without a value and cannot be used in a
// method that returns one.
QString tst_ListenerConfig::writeConfig(const QByteArray& listenerGroups)
{
    const QString file = m_dir.filePath(QStringLiteral("conf%1.ini").arg(++m_fileCount));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write test fixture");
    // The common section ends with a line break, so the group header that follows starts on its
    // own line. The file is closed when out goes out of scope, so the caller can parse it at once.
    out.write("[Common]\nremoteObjectsLib = " + path("libobjects.so").toUtf8() + "\n"
              + expand(listenerGroups));
    return file;
}

// Ends with a line break so that further keys can be appended to the same group.
static const QByteArray plainListener = "[Listener.a]\naddress = 127.0.0.1\nport = 8080\n";

// The file name is filled in before the sentence is added, so a percent sign followed by a digit
// in the sentence is not taken for a placeholder.
static QString prefixed(const QString& file, const QString& sentence)
{
    return QStringLiteral("Failed to parse configuration file %1. ").arg(file) + sentence;
}

// The expected values are written out instead of being taken from a default ListenerConfig, so a
// changed default shows up here even if it was changed consistently everywhere else.
void tst_ListenerConfig::defaultsWhenOnlyAddressAndPortGiven()
{
    const ServerConfig config = parseConfigFile(writeConfig(plainListener));
    QVERIFY2(config.ok, qPrintable(config.error));
    QCOMPARE(config.listeners.size(), 1);
    const ListenerConfig& listener = config.listeners.at(0);
    QCOMPARE(listener.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(listener.port, quint16(8080));
    QCOMPARE(listener.certificate, QString());
    QCOMPARE(listener.certificateEncodingFormat, QStringLiteral("PEM"));
    QCOMPARE(listener.privateKey, QString());
    QCOMPARE(listener.privateKeyAlgorithm, QStringLiteral("RSA"));
    QCOMPARE(listener.privateKeyEncodingFormat, QStringLiteral("PEM"));
    QCOMPARE(listener.addDefaultCaCerts, false);
    QCOMPARE(listener.twoWaySSL, false);
    QCOMPARE(listener.caCertificates, QStringList());
    QCOMPARE(listener.ciphers, QStringList());
    QCOMPARE(listener.ellipticCurves, QStringList());
    QCOMPARE(listener.dhParametersFile, QString());
    QCOMPARE(listener.tlsProtocol, QStringLiteral("1.2"));
    QCOMPARE(listener.acceptNewerTlsProtocols, true);
    QCOMPARE(listener.maxRequestSizeInBytes, 8192);
    // For this key and for maxConnections, -1 means no limit, so by default idle connections are
    // kept and their number is not limited.
    QCOMPARE(listener.connectionTimeoutInSecs, -1);
    QCOMPARE(listener.sslHandshakeTimeoutInSecs, 20);
    QCOMPARE(listener.requestTimeoutInSecs, 30);
    QCOMPARE(listener.remoteObjectConnectionTimeoutInSecs, 20);
    QCOMPARE(listener.vornHandshakeTimeoutInSecs, 20);
    QCOMPARE(listener.proxyProtocolTimeoutInSecs, 20);
    QCOMPARE(listener.websocketHandshakeTimeoutInSecs, 20);
    QCOMPARE(listener.proxyAddressHeader, QString());
    QCOMPARE(listener.proxyPortHeader, QString());
    QCOMPARE(listener.proxiedAddressHeader, QString());
    QCOMPARE(listener.proxiedPortHeader, QString());
    QCOMPARE(listener.enableProxyProtocol, false);
    QCOMPARE(listener.maxConnections, -1);
    QCOMPARE(listener.compress, false);
    QCOMPARE(listener.compressMinSizeInBytes, 1200);
    QCOMPARE(listener.maxRemoteObjectsPerConnection, 256);
    QCOMPARE(listener.maxRemoteSignalSlotConnectionsPerRemoteObject, 64);
}

// The values given differ from the defaults, if only in letter case as with pem, so a key that is
// ignored fails its comparison. The handshake and connection timeouts are 1 to 5, all different,
// so that two fields that were swapped are noticed too.
void tst_ListenerConfig::readsEveryKey()
{
    const ServerConfig config = parseConfigFile(writeConfig(
        "[Listener.tls]\naddress = ::1\nport = 65535\n"
        "certificate = %DIR%/cert.der\ncertificateEncodingFormat = der\n"
        "privateKey = %DIR%/ec.pem\nprivateKeyAlgorithm = ec\nprivateKeyEncodingFormat = pem\n"
        "addDefaultCaCerts = true\ntwoWaySSL = true\n"
        "caCertificates = %DIR%/cert.pem, %DIR%/cert.der\n"
        "ciphers = ECDHE-RSA-AES128-GCM-SHA256, TLS_AES_128_GCM_SHA256\n"
        "ellipticCurves = prime256v1\n"
        "dhParametersFile = %DIR%/dh.der\ntlsProtocol = 1.3\nacceptNewerTlsProtocols = false\n"
        "maxRequestSizeInBytes = -1\nconnectionTimeoutInSecs = 600\n"
        "sslHandshakeTimeoutInSecs = 1\nrequestTimeoutInSecs = -1\n"
        "remoteObjectConnectionTimeoutInSecs = 2\nvornHandshakeTimeoutInSecs = 3\n"
        "proxyProtocolTimeoutInSecs = 4\nwebsocketHandshakeTimeoutInSecs = 5\n"
        "proxyAddressHeader = X-Proxy-Address\nproxyPortHeader = X-Proxy-Port\n"
        "proxiedAddressHeader = X-Forwarded-For\nproxiedPortHeader = X-Forwarded-Port\n"
        "enableProxyProtocol = true\nmaxConnections = 2147483647\ncompress = true\n"
        "compressMinSizeInBytes = 1\nmaxRemoteObjectsPerConnection = 7\n"
        "maxRemoteSignalSlotConnectionsPerRemoteObject = 8\n"));
    QVERIFY2(config.ok, qPrintable(config.error));
    QCOMPARE(config.listeners.size(), 1);
    const ListenerConfig& listener = config.listeners.at(0);
    QCOMPARE(listener.address, QStringLiteral("::1"));
    QCOMPARE(listener.port, quint16(65535));
    // The certificate was made for key.pem while the private key is the unrelated ec.pem. The
    // configuration is still accepted, so parsing does not check that the two belong together.
    QCOMPARE(listener.certificate, path("cert.der"));
    // The text is kept as it was written, der and not DER, although the check of the value ignores
    // case.
    QCOMPARE(listener.certificateEncodingFormat, QStringLiteral("der"));
    QCOMPARE(listener.privateKey, path("ec.pem"));
    QCOMPARE(listener.privateKeyAlgorithm, QStringLiteral("ec"));
    QCOMPARE(listener.privateKeyEncodingFormat, QStringLiteral("pem"));
    QCOMPARE(listener.addDefaultCaCerts, true);
    QCOMPARE(listener.twoWaySSL, true);
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    QCOMPARE(listener.caCertificates, (QStringList { path("cert.pem"), path("cert.der") }));
    QCOMPARE(listener.ciphers,
             (QStringList { "ECDHE-RSA-AES128-GCM-SHA256", "TLS_AES_128_GCM_SHA256" }));
    QCOMPARE(listener.ellipticCurves, QStringList { "prime256v1" });
    QCOMPARE(listener.dhParametersFile, path("dh.der"));
    QCOMPARE(listener.tlsProtocol, QStringLiteral("1.3"));
    QCOMPARE(listener.acceptNewerTlsProtocols, false);
    QCOMPARE(listener.maxRequestSizeInBytes, -1);
    QCOMPARE(listener.connectionTimeoutInSecs, 600);
    QCOMPARE(listener.sslHandshakeTimeoutInSecs, 1);
    QCOMPARE(listener.requestTimeoutInSecs, -1);
    QCOMPARE(listener.remoteObjectConnectionTimeoutInSecs, 2);
    QCOMPARE(listener.vornHandshakeTimeoutInSecs, 3);
    QCOMPARE(listener.proxyProtocolTimeoutInSecs, 4);
    QCOMPARE(listener.websocketHandshakeTimeoutInSecs, 5);
    QCOMPARE(listener.proxyAddressHeader, QStringLiteral("X-Proxy-Address"));
    QCOMPARE(listener.proxyPortHeader, QStringLiteral("X-Proxy-Port"));
    QCOMPARE(listener.proxiedAddressHeader, QStringLiteral("X-Forwarded-For"));
    QCOMPARE(listener.proxiedPortHeader, QStringLiteral("X-Forwarded-Port"));
    QCOMPARE(listener.enableProxyProtocol, true);
    QCOMPARE(listener.maxConnections, 2147483647);
    QCOMPARE(listener.compress, true);
    QCOMPARE(listener.compressMinSizeInBytes, 1);
    QCOMPARE(listener.maxRemoteObjectsPerConnection, 7);
    QCOMPARE(listener.maxRemoteSignalSlotConnectionsPerRemoteObject, 8);
}

// Lines are added to a listener on 127.0.0.1:8080 unless they name address or port themselves.
// The expected sentence holds %DIR% for the temporary folder; empty means valid.
void tst_ListenerConfig::checksListenerValues_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("expected");

    // These sentences are templates: a row fills in %1 here, while %DIR% stays until the test
    // itself replaces it.
    const QString address = QStringLiteral(
        "Failed to read listener group. Key address has the invalid value %1. Address value "
        "must be a string containing a valid ipv4 or ipv6 address.");
    const QString certificateFile = QStringLiteral(
        "Listener option certificate has the invalid file path %DIR%/%1 (either file path does "
        "not exist, failed to be opened or is empty). Certificate must be a file path to a "
        "SSL certificate that server will send to clients to prove its identity.");
    // Certificates and keys have two sentences each: the one above for a file that is missing,
    // unreadable or empty, and this one for a file that has content of the wrong kind.
    const QString certificateData = QStringLiteral(
        "Listener option certificate has the invalid file path %DIR%/%1 (file does not contain a "
        "valid certificate). Certificate must be a file path to a SSL certificate that server "
        "will send to clients to prove its identity.");
    const QString keyFile = QStringLiteral(
        "Listener option privateKey has the invalid file path %DIR%/%1 (either file path does not "
        "exist, failed to be opened or is empty). privateKey must be a file path to the SSL "
        "privateKey belonging to the certificate specified by the certificate key.");
    const QString keyData = QStringLiteral(
        "Listener option privateKey has the invalid file path %DIR%/%1 (file does not contain a "
        "valid private key). privateKey must be a file path to the SSL privateKey belonging to "
        "the certificate specified by the certificate key.");
    // Unlike its neighbours this sentence has no %DIR% in front of %1, because it must also fit an
    // empty path. Rows that name a file pass the placeholder along, as in %DIR%/empty.
    const QString caFile = QStringLiteral(
        "Listener option caCertificate contains the invalid ca certificate %1 (either file "
        "path does not exist, failed to be opened or is empty). Each ca certificate must be a "
        "file path to a SSL certificate that server can use to prove the identity of clients "
        "when twoWaySSL is true.");
    const QString caData = QStringLiteral(
        "Listener option caCertificate contains the invalid ca certificate %DIR%/%1 (file does "
        "not contain valid certificate data). Each ca certificate must be a file path to a SSL "
        "certificate that server can use to prove the identity of clients when twoWaySSL is "
        "true.");
    const QString dhFile = QStringLiteral(
        "Listener option dhParametersFile contains the invalid file path %DIR%/%1 (the file does "
        "not exist, could not be open or is empty).");
    const QString dhData = QStringLiteral(
        "Listener option dhParametersFile has value %DIR%/%1, which is a file that does not have "
        "valid Diffie-Hellman parameters.");
    const QString algorithm = QStringLiteral(
        "Listener option privateKeyAlgorithm has invalid value %1. It must be equal to RSA, "
        "DSA or EC. Validation is case insensitive.");
    const QString tls = QStringLiteral(
        "Listener option tlsProtocol must be equal to one of: 1.0, 1.1, 1.2 or 1.3.");
    const QString pair = QStringLiteral(
        "Listener options certificate and privateKey must both be empty or non-empty.");
    const QString tlsFiles
        = QStringLiteral("certificate = %DIR%/cert.pem\nprivateKey = %DIR%/key.pem\n");

    // The parameter types turn the literals into a QByteArray and a QString, matching the columns.
    // Streamed directly into the row, a literal would become a QString, which does not fit the
    // first column.
    const auto row = [](const char* name, const QByteArray& lines, const QString& expected) {
        QTest::newRow(name) << lines << expected;
    };
    row("address any", "address = any\nport = 80\n", address.arg("any"));
    row("address localhost", "address = localhost\nport = 80\n", address.arg("localhost"));
    row("address empty", "address =\nport = 80\n", address.arg(""));
    row("address ::1", "address = ::1\nport = 80\n", QString());
    row("address 0.0.0.0", "address = 0.0.0.0\nport = 80\n", QString());
    row("port 0", "address = 127.0.0.1\nport = 0\n",
        QStringLiteral("Failed to read listener group. Key port must have as value an integer "
                       "between 1 and 65535 inclusive."));

    // The format is checked even when no certificate is named.
    row("certificate format der", "certificateEncodingFormat = der\n", QString());
    row("certificate format unknown", "certificateEncodingFormat = ASN1\n",
        QStringLiteral(
            "Listener option certificateEncodingFormat has invalid value ASN1. It must be "
            "equal to PEM or DER. Validation is case insensitive."));
    row("certificate and key", tlsFiles.toUtf8(), QString());
    row("certificate in DER",
        "certificate = %DIR%/cert.der\ncertificateEncodingFormat = DER\n"
        "privateKey = %DIR%/key.pem\n",
        QString());
    // The file itself is valid, but the format defaults to PEM and is not detected from the
    // content, so it is reported as holding no valid certificate.
    row("DER certificate read as PEM", "certificate = %DIR%/cert.der\nprivateKey = %DIR%/key.pem\n",
        certificateData.arg("cert.der"));
    row("certificate missing", "certificate = %DIR%/absent.pem\nprivateKey = %DIR%/key.pem\n",
        certificateFile.arg("absent.pem"));
    row("certificate empty file", "certificate = %DIR%/empty\nprivateKey = %DIR%/key.pem\n",
        certificateFile.arg("empty"));
    row("certificate garbage", "certificate = %DIR%/garbage\nprivateKey = %DIR%/key.pem\n",
        certificateData.arg("garbage"));
    // The file is well-formed PEM, but it holds a private key. Being readable is not enough; the
    // content must be a certificate.
    row("certificate is a key", "certificate = %DIR%/key.pem\nprivateKey = %DIR%/key.pem\n",
        certificateData.arg("key.pem"));

    row("key format unknown", "privateKeyEncodingFormat = PKCS12\n",
        QStringLiteral("Listener option privateKeyEncodingFormat has invalid value PKCS12. It must "
                       "be equal to PEM or DER. Validation is case insensitive."));
    row("key algorithm unknown", "privateKeyAlgorithm = Ed25519\n", algorithm.arg("Ed25519"));
    row("key algorithm dsa lower case", "privateKeyAlgorithm = dsa\n", QString());
    row("key missing", "certificate = %DIR%/cert.pem\nprivateKey = %DIR%/absent.pem\n",
        keyFile.arg("absent.pem"));
    row("key empty file", "certificate = %DIR%/cert.pem\nprivateKey = %DIR%/empty\n",
        keyFile.arg("empty"));
    row("key garbage", "certificate = %DIR%/cert.pem\nprivateKey = %DIR%/garbage\n",
        keyData.arg("garbage"));
    // The rows give no pass phrase, so an encrypted key is reported in the same way as a damaged
    // one.
    row("key needs pass phrase", "certificate = %DIR%/cert.pem\nprivateKey = %DIR%/encrypted.pem\n",
        keyData.arg("encrypted.pem"));
    // The algorithm defaults to RSA and is not derived from the file. The same key is accepted in
    // the next row, which says EC.
    row("EC key read as RSA", "certificate = %DIR%/cert.pem\nprivateKey = %DIR%/ec.pem\n",
        keyData.arg("ec.pem"));
    row("EC key",
        "certificate = %DIR%/cert.pem\nprivateKey = %DIR%/ec.pem\nprivateKeyAlgorithm = EC\n",
        QString());
    row("key in DER",
        "certificate = %DIR%/cert.pem\nprivateKey = %DIR%/key.der\n"
        "privateKeyEncodingFormat = Der\n",
        QString());

    // CA certificates have no format key in these rows, and one list may mix PEM and DER files.
    row("ca certificates PEM and DER", "caCertificates = %DIR%/cert.pem, %DIR%/cert.der\n",
        QString());
    // The files are checked even though twoWaySSL is false and no client certificate would be
    // asked for.
    row("ca certificate empty file without twoWaySSL", "caCertificates = %DIR%/empty\n",
        caFile.arg("%DIR%/empty"));
    // A key with nothing after the equals sign is not the same as an absent key. It is read as a
    // list with one empty path, which is refused, whereas leaving the key out gives an empty list,
    // which is valid.
    row("ca certificate empty value", "caCertificates =\n", caFile.arg(""));
    // Every entry counts, not just the first, and the sentence names the one that failed.
    row("second ca certificate missing", "caCertificates = %DIR%/cert.pem, %DIR%/absent.pem\n",
        caFile.arg("%DIR%/absent.pem"));
    row("ca certificate garbage", "twoWaySSL = true\ncaCertificates = %DIR%/garbage\n",
        caData.arg("garbage"));

    // As with CA certificates, both encodings are accepted without a key that says which one is
    // used.
    row("dh parameters PEM", "dhParametersFile = %DIR%/dh.pem\n", QString());
    row("dh parameters DER", "dhParametersFile = %DIR%/dh.der\n", QString());
    row("dh parameters missing", "dhParametersFile = %DIR%/absent.pem\n", dhFile.arg("absent.pem"));
    row("dh parameters empty file", "dhParametersFile = %DIR%/empty\n", dhFile.arg("empty"));
    row("dh parameters are a certificate", "dhParametersFile = %DIR%/cert.pem\n",
        dhData.arg("cert.pem"));

    row("tls 1.0", "tlsProtocol = 1.0\n", QString());
    row("tls 1.1", "tlsProtocol = 1.1\n", QString());
    row("tls 1.3", "tlsProtocol = 1.3\n", QString());
    // The version must match one of the four texts exactly; neither a prefix nor an extra part is
    // tolerated.
    row("tls TLSv1.2", "tlsProtocol = TLSv1.2\n", tls);
    row("tls 1.2.0", "tlsProtocol = 1.2.0\n", tls);
    row("tls empty", "tlsProtocol =\n", tls);

    // Start resolves the names only on a listener with a certificate and a key; validation
    // refuses there what start would refuse.
    const QString cipher = QStringLiteral("Listener option ciphers has invalid value %1.");
    const QString curve = QStringLiteral("Listener option ellipticCurves has invalid value %1.");
    // Neither name exists, yet the configuration is valid because it has no certificate and key.
    // The rows below add tlsFiles to switch these checks on.
    row("ciphers and curves unchecked without TLS", "ciphers = NONE-SUCH\nellipticCurves = flat\n",
        QString());
    row("unknown cipher", tlsFiles.toUtf8() + "ciphers = ECDHE-RSA-AES128-GCM-SHA256, NONE-SUCH\n",
        cipher.arg("NONE-SUCH"));
    row("known ciphers",
        tlsFiles.toUtf8() + "ciphers = ECDHE-RSA-AES128-GCM-SHA256, TLS_AES_128_GCM_SHA256\n",
        QString());
    row("unknown curve", tlsFiles.toUtf8() + "ellipticCurves = prime256v1, flat\n",
        curve.arg("flat"));
    // The long name is asked from Qt at run time, so the row follows whatever wording the TLS
    // library uses for the curve.
    row("curves by short and long name",
        tlsFiles.toUtf8() + "ellipticCurves = secp384r1, \""
            + QSslEllipticCurve::fromShortName(QStringLiteral("prime256v1")).longName().toUtf8()
            + "\"\n",
        QString());
    // This row and the next two contain two errors each, and the sentence expected shows which
    // check comes first: protocol, then ciphers, then the integers or the curves. A change in the
    // order of the checks changes the error that users see.
    row("cipher check after the protocol check",
        tlsFiles.toUtf8() + "tlsProtocol = 2.0\nciphers = NONE-SUCH\n", tls);
    row("cipher check before the integers",
        tlsFiles.toUtf8() + "ciphers = NONE-SUCH\nmaxConnections = 0\n", cipher.arg("NONE-SUCH"));
    // The curve stands first in the text but the cipher is reported, so the order is that of the
    // checks and not that of the lines.
    row("cipher check before the curve check",
        tlsFiles.toUtf8() + "ellipticCurves = flat\nciphers = NONE-SUCH\n",
        cipher.arg("NONE-SUCH"));
    row("certificate without key", "certificate = %DIR%/cert.pem\n", pair);
    row("key without certificate", "privateKey = %DIR%/key.pem\n", pair);
    // The key is missing too, but the wrong integer is reported, so the pair check runs after the
    // integer checks.
    row("pair check comes last", "certificate = %DIR%/cert.pem\nmaxConnections = 0\n",
        QStringLiteral("Listener option maxConnections must be a positive integer or equal to -1 "
                       "to disable limits on number of connections."));
}

void tst_ListenerConfig::checksListenerValues()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, expected);

    // Rows that set the address themselves must start with that key and also give a port. The row
    // for port 0 does so, for example, and becomes a group of its own, while a row such as
    // tlsProtocol = 1.1 is appended to the plain listener.
    const bool namesEndpoint = lines.startsWith("address");
    const QByteArray group = namesEndpoint ? "[Listener.a]\n" + lines : plainListener + lines;
    const QString file = writeConfig(group);
    const ServerConfig config = parseConfigFile(file);
    if (expected.isEmpty()) {
        QVERIFY2(config.ok, qPrintable(config.error));
        QCOMPARE(config.listeners.size(), 1);
    } else {
        QVERIFY(!config.ok);
        // The path is filled in the same way as in the written file, so both sides contain the
        // same folder name.
        QCOMPARE(config.error, prefixed(file, expected.replace("%DIR%", m_dir.path())));
        // One bad listener leaves the whole list empty; no partly read listener is handed out.
        QVERIFY(config.listeners.isEmpty());
        // The Common values were already accepted when the listeners failed.
        QCOMPARE(config.common.remoteObjectsLib, path("libobjects.so"));
    }
}

// Crosses 12 keys with 6 values, which makes 72 rows. The values lie on both sides of each limit:
// 1 and the largest int are accepted, 0, -2 and the smallest int are refused, and -1 depends on
// the key.
void tst_ListenerConfig::integerLimits_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");

    const struct
    {
        const char* key;
        // True for the keys where -1 switches the limit off. For the others -1 is refused like any
        // other negative number.
        bool allowsMinusOne;
        const char* sentence;
    } rules[] = {
        { "maxRequestSizeInBytes", true,
          "Listener option maxRequestSizeInBytes must be a positive integer or -1 to disable "
          "limits on request size." },
        { "connectionTimeoutInSecs", true,
          "Listener option connectionTimeoutInSecs must be a positive integer or -1 to prevent "
          "connections from being disconnected due to inactivity." },
        { "sslHandshakeTimeoutInSecs", false,
          "Listener option sslHandshakeTimeoutInSecs must be a positive integer." },
        { "requestTimeoutInSecs", true,
          "Listener option requestTimeoutInSecs must be a positive integer or -1 to prevent "
          "connections from being disconnected due to slow clients that take to long to send a "
          "complete message to server. Note that attackers may intentionally send messages slowly "
          "to consume server resources. It is recommended to set this value to a positive "
          "integer." },
        { "remoteObjectConnectionTimeoutInSecs", false,
          "Listener option remoteObjectConnectionTimeoutInSecs must be a positive integer." },
        { "vornHandshakeTimeoutInSecs", false,
          "Listener option vornHandshakeTimeoutInSecs must be a positive integer." },
        { "proxyProtocolTimeoutInSecs", false,
          "Listener option proxyProtocolTimeoutInSecs must be a positive integer." },
        { "websocketHandshakeTimeoutInSecs", false,
          "Listener option websocketHandshakeTimeoutInSecs must be a positive integer." },
        { "maxConnections", true,
          "Listener option maxConnections must be a positive integer or equal to -1 to disable "
          "limits on number of connections." },
        { "compressMinSizeInBytes", false,
          "Listener option compressMinSizeInBytes must be a positive integer." },
        { "maxRemoteObjectsPerConnection", false,
          "Listener option maxRemoteObjectsPerConnection must be a positive integer." },
        { "maxRemoteSignalSlotConnectionsPerRemoteObject", false,
          "Listener option maxRemoteSignalSlotConnectionsPerRemoteObject must be a positive "
          "integer." },
    };
    for (const auto& rule : rules) {
        const QString sentence = QLatin1String(rule.sentence);
        // The row name joins key and value, as in "maxConnections -1", which keeps the names
        // unique. An empty sentence stands for an accepted value.
        const auto row = [&](int value, bool accepted) {
            QTest::addRow("%s %d", rule.key, value)
                << QByteArray(rule.key) << value << (accepted ? QString() : sentence);
        };
        row(1, true);
        row(2147483647, true);
        row(0, false);
        row(-1, rule.allowsMinusOne);
        row(-2, false);
        // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
        // putting a minus sign before it would give an expression of a wider type.
        row(-2147483647 - 1, false);
    }
}

void tst_ListenerConfig::integerLimits()
{
    QFETCH(QByteArray, key);
    QFETCH(int, value);
    QFETCH(QString, expected);

    // The row for maxConnections and 0 appends the line "maxConnections = 0" to the plain
    // listener.
    const QString file
        = writeConfig(plainListener + key + " = " + QByteArray::number(value) + "\n");
    const ServerConfig config = parseConfigFile(file);
    if (expected.isEmpty())
        QVERIFY2(config.ok, qPrintable(config.error));
    else
        QCOMPARE(config.error, prefixed(file, expected));
}

void tst_ListenerConfig::checksListenersInGroupOrder()
{
    // Within one listener the integers are checked in their fixed order; across listeners the
    // first group fails first.
    const QString file
        = writeConfig("[Listener.a]\naddress = 127.0.0.1\nport = 80\nmaxConnections = 0\n"
                      "sslHandshakeTimeoutInSecs = 0\n"
                      "[Listener.b]\naddress = any\nport = 81\n");
    // Three things are wrong in this file. The handshake timeout is reported although
    // maxConnections stands before it in the text, and the bad address of the second group is not
    // mentioned.
    QCOMPARE(parseConfigFile(file).error,
             prefixed(file,
                      QStringLiteral("Listener option sslHandshakeTimeoutInSecs must be a "
                                     "positive integer.")));

    // One port may be used by two listeners when their addresses differ and neither is a wildcard.
    // The list keeps the order of the groups.
    const QString two = writeConfig("[Listener.a]\naddress = 127.0.0.1\nport = 80\n"
                                    "[Listener.b]\naddress = ::1\nport = 80\n");
    const ServerConfig config = parseConfigFile(two);
    QVERIFY2(config.ok, qPrintable(config.error));
    QCOMPARE(config.listeners.size(), 2);
    QCOMPARE(config.listeners.at(0).address, QStringLiteral("127.0.0.1"));
    QCOMPARE(config.listeners.at(1).address, QStringLiteral("::1"));
}

// A row whose default is of another type than its field would be converted silently.
void tst_ListenerConfig::everyDefaultHasItsFieldsType()
{
    const ListenerConfig defaults;
    // Walks the key table itself, so a key added there is covered without a change to this test.
    for (const ConfigFileKeyRow<ListenerConfig>& row : listenerConfigKeys()) {
        // A required key must be given in the file, so its default has no meaning to compare.
        if (row.isRequired())
            continue;
        const QVariant field = ConfigFileKeyTable::value(row, defaults);
        // The type is checked before the value because QVariant's equality converts between
        // numeric types: an int 20 equals a qlonglong 20, so the comparison below would not notice
        // the difference.
        QVERIFY2(
            row.defaultValue.userType() == field.userType(),
            qPrintable(QStringLiteral("%1: default of type %2, field of type %3")
                           .arg(QLatin1String(row.key), QLatin1String(row.defaultValue.typeName()),
                                QLatin1String(field.typeName()))));
        // With equal values, a ListenerConfig built in code starts out the same as one read from a
        // file that leaves the key out.
        QCOMPARE(field, row.defaultValue);
    }
}

void tst_ListenerConfig::transportSettingsStartFromTheListenerDefaults_data()
{
    QTest::addColumn<QVariant>("transportDefault");
    QTest::addColumn<QVariant>("listenerDefault");

    // All three objects are left as constructed, so the rows compare the initial values of their
    // fields.
    const ConnectionSettings connection;
    const VornConnectionSettings vorn;
    const ListenerConfig listener;
    // Taking QVariant lets text, number and true/false fields share the same two columns.
    const auto row = [](const char* name, const QVariant& transport, const QVariant& config) {
        QTest::newRow(name) << transport << config;
    };
    row("proxyAddressHeader", connection.proxyAddressHeader, listener.proxyAddressHeader);
    row("proxyPortHeader", connection.proxyPortHeader, listener.proxyPortHeader);
    row("proxiedAddressHeader", connection.proxiedAddressHeader, listener.proxiedAddressHeader);
    row("proxiedPortHeader", connection.proxiedPortHeader, listener.proxiedPortHeader);
    row("enableProxyProtocol", connection.enableProxyProtocol, listener.enableProxyProtocol);
    row("maxConnections", connection.maxConnections, listener.maxConnections);
    row("proxyProtocolTimeoutInSecs", connection.proxyProtocolTimeoutInSecs,
        listener.proxyProtocolTimeoutInSecs);
    row("sslHandshakeTimeoutInSecs", connection.sslHandshakeTimeoutInSecs,
        listener.sslHandshakeTimeoutInSecs);
    row("websocketHandshakeTimeoutInSecs", connection.websocketHandshakeTimeoutInSecs,
        listener.websocketHandshakeTimeoutInSecs);
    row("requestTimeoutInSecs", connection.requestTimeoutInSecs, listener.requestTimeoutInSecs);
    row("connectionTimeoutInSecs", connection.connectionTimeoutInSecs,
        listener.connectionTimeoutInSecs);
    row("maxRequestSizeInBytes", connection.maxRequestSizeInBytes, listener.maxRequestSizeInBytes);
    row("compress", vorn.compress, listener.compress);
    row("compressMinSizeInBytes", vorn.compressMinSizeInBytes, listener.compressMinSizeInBytes);
    row("maxRemoteObjectsPerConnection", vorn.maxRemoteObjectsPerConnection,
        listener.maxRemoteObjectsPerConnection);
    row("vornHandshakeTimeoutInSecs", vorn.vornHandshakeTimeoutInSecs,
        listener.vornHandshakeTimeoutInSecs);
    row("maxRemoteSignalSlotConnectionsPerRemoteObject",
        vorn.maxRemoteSignalSlotConnectionsPerRemoteObject,
        listener.maxRemoteSignalSlotConnectionsPerRemoteObject);
}

// The transport's settings records keep defaults of their own for code that builds them without
// a configuration; they are the keys' defaults.
void tst_ListenerConfig::transportSettingsStartFromTheListenerDefaults()
{
    QFETCH(QVariant, transportDefault);
    QFETCH(QVariant, listenerDefault);
    QCOMPARE(transportDefault, listenerDefault);
}

// Each combination has two expected results, because a listener on :: also receives IPv4
// connections in dual-stack mode but not when IPv6 sockets are limited to IPv6.
void tst_ListenerConfig::addressAndPortCombinations_data()
{
    QTest::addColumn<QStringList>("endpoints");
    QTest::addColumn<bool>("validInDualStack");
    QTest::addColumn<bool>("validIpv6Only");

    const auto row = [](const char* name, const QStringList& endpoints, bool dual, bool v6only) {
        QTest::newRow(name) << endpoints << dual << v6only;
    };
    // A wildcard takes its port on all addresses of its family. This and the next row show that
    // the order of the listeners does not matter.
    row("ipv4 wildcard and loopback on one port", { "0.0.0.0 80", "127.0.0.1 80" }, false, false);
    row("loopback and ipv4 wildcard on one port", { "127.0.0.1 80", "0.0.0.0 80" }, false, false);
    // In dual-stack mode the IPv6 wildcard covers IPv4 as well, so the two collide. In IPv6-only
    // mode they belong to separate families and can share the port.
    row("ipv4 and ipv6 wildcards", { "0.0.0.0 80", ":: 80" }, false, true);
    row("ipv6 and ipv4 wildcards", { ":: 80", "0.0.0.0 80" }, false, true);
    row("ipv6 wildcard and ipv4 loopback", { ":: 80", "127.0.0.1 80" }, false, true);
    row("ipv6 wildcard and ipv6 loopback", { ":: 80", "::1 80" }, false, false);
    // The IPv4 wildcard does not reach into IPv6, and ::1 is no wildcard, so this is valid in both
    // modes.
    row("ipv6 loopback and ipv4 wildcard", { "::1 80", "0.0.0.0 80" }, true, true);
    row("ipv4 wildcard twice", { "0.0.0.0 80", "0.0.0.0 80" }, false, false);
    row("ipv6 wildcard twice", { ":: 80", ":: 80" }, false, false);
    row("same endpoint twice", { "127.0.0.1 80", "127.0.0.1 80" }, false, false);
    row("same address other port", { "127.0.0.1 80", "127.0.0.1 81" }, true, true);
    row("wildcards on other ports", { "0.0.0.0 80", ":: 81", "127.0.0.1 82" }, true, true);
    // Addresses are compared as the worker binds them, not as text.
    row("short ipv4 form", { "127.0.0.1 80", "127.1 80" }, false, false);
    row("leading zeros", { "127.0.0.1 80", "127.000.000.001 80" }, false, false);
    row("0 is the ipv4 wildcard", { "0 80", "127.0.0.1 80" }, false, false);
    row("0 and 0.0.0.0", { "0 80", "0.0.0.0 80" }, false, false);
    row("long form of ipv6 wildcard", { "0:0:0:0:0:0:0:0 80", "::1 80" }, false, false);
    row("0::0 and ::", { "0::0 80", ":: 80" }, false, false);
    row("long form of ipv6 loopback", { "0:0:0:0:0:0:0:1 80", "::1 80" }, false, false);
    // An IPv4-mapped address counts as the IPv4 address inside it, in both modes.
    row("ipv4-mapped and ipv4", { "::ffff:127.0.0.1 80", "127.0.0.1 80" }, false, false);
    // The hexadecimal groups 7f00 and 0001 are the bytes 127, 0, 0 and 1, so this is again
    // 127.0.0.1.
    row("ipv4-mapped in hex and ipv4", { "::ffff:7f00:1 80", "127.0.0.1 80" }, false, false);
    row("ipv4-mapped and ipv4 wildcard", { "0.0.0.0 80", "::ffff:127.0.0.1 80" }, false, false);
    row("ipv4-mapped and ipv6 wildcard", { ":: 80", "::ffff:127.0.0.1 80" }, false, true);
    // The number after the percent sign is part of the address: one link-local address with scopes
    // 1 and 2 makes two endpoints, and an address without a scope differs from both.
    row("other scope ids", { "fe80::1%1 80", "fe80::1%2 80" }, true, true);
    row("one scope id twice", { "fe80::1%1 80", "fe80::1%1 80" }, false, false);
    row("with and without scope id", { "fe80::1 80", "fe80::1%1 80" }, true, true);
    // The equal entries are not neighbours, so comparing each listener only with the one before it
    // would miss them.
    row("duplicate after other entries", { "10.0.0.1 80", "::1 80", "10.0.0.1 80" }, false, false);
}

static QList<ListenerConfig> endpointsToListeners(const QStringList& endpoints)
{
    QList<ListenerConfig> listeners;
    for (const QString& endpoint : endpoints) {
        ListenerConfig listener;
        listener.address = endpoint.section(' ', 0, 0);
        listener.port = quint16(endpoint.section(' ', 1, 1).toUShort());
        listeners.append(listener);
    }
    return listeners;
}

void tst_ListenerConfig::addressAndPortCombinations()
{
    QFETCH(QStringList, endpoints);
    QFETCH(bool, validInDualStack);
    QFETCH(bool, validIpv6Only);

    const QList<ListenerConfig> listeners = endpointsToListeners(endpoints);
    QString error;
    // The second argument says whether the system is in IPv6-only mode. Passing it in lets both
    // modes be tested on one machine.
    QCOMPARE(validateListenerEndpoints(listeners, false, error), validInDualStack);
    QCOMPARE(error.isEmpty(), validInDualStack);
    // The first call may have left a sentence here, which would spoil the check that a valid
    // combination gives no error.
    error.clear();
    QCOMPARE(validateListenerEndpoints(listeners, true, error), validIpv6Only);
    QCOMPARE(error.isEmpty(), validIpv6Only);
}

static const QString combinationSentence = QStringLiteral(
    "Listeners have an invalid combination of addresses and ports. Address and port "
    "combination must be unique among endpoints. Ports associated with any ipv4 (0.0.0.0) or "
    "any ipv6 (::) addresses cannot be associated with other ipv4/ipv6 addresses.");
// Starts with a space because it is appended directly to the sentence above.
static const QString dualStackAddition = QStringLiteral(
    " This system is running in dual-stack mode (/proc/sys/net/ipv6/bindv6only has value 0). "
    "Thus, ports associated with any ipv6 (::) cannot be associated with others addresses, "
    "including ipv4 ones.");

void tst_ListenerConfig::combinationSentenceNamesStackMode()
{
    // The same endpoint twice is refused in both modes, so the sentence is the only thing that
    // changes between the two calls.
    const QList<ListenerConfig> listeners = endpointsToListeners({ "::1 80", "::1 80" });
    QString error;
    QVERIFY(!validateListenerEndpoints(listeners, true, error));
    QCOMPARE(error, combinationSentence);
    // The text of the first call is not cleared. The comparison that follows therefore also
    // requires the call to replace the old sentence instead of adding to it.
    QVERIFY(!validateListenerEndpoints(listeners, false, error));
    QCOMPARE(error, combinationSentence + dualStackAddition);
}

void tst_ListenerConfig::combinationFollowsThisMachinesStackMode()
{
    // Read here without Qt, so that a reading fault in the code under test cannot hide itself.
    bool ipv6Only = false;
    // If the file cannot be opened, ipv6Only stays false and dual-stack mode is expected.
    // Otherwise the file's line, such as "0" with a line break, is trimmed and compared with "1".
    if (FILE* modeFile = std::fopen("/proc/sys/net/ipv6/bindv6only", "r")) {
        char text[16] = {};
        if (std::fgets(text, sizeof text, modeFile))
            ipv6Only = QByteArray(text).trimmed() == "1";
        std::fclose(modeFile);
    }
    QCOMPARE(isIpv6OnlyStack(), ipv6Only);

    // The two wildcards on one port are the pair whose validity depends on the mode, so the result
    // shows whether parseConfigFile uses the setting of this machine.
    const QString file = writeConfig("[Listener.v4]\naddress = 0.0.0.0\nport = 80\n"
                                     "[Listener.v6]\naddress = ::\nport = 80\n");
    const ServerConfig config = parseConfigFile(file);
    QCOMPARE(config.ok, ipv6Only);
    if (!ipv6Only)
        QCOMPARE(config.error, prefixed(file, combinationSentence + dualStackAddition));

    // A plain duplicate fails on every machine, so the sentence can be checked in both modes, with
    // the addition expected only in dual-stack mode.
    const QString same = writeConfig("[Listener.a]\naddress = 127.0.0.1\nport = 80\n"
                                     "[Listener.b]\naddress = 127.0.0.1\nport = 80\n");
    QCOMPARE(parseConfigFile(same).error,
             prefixed(same, combinationSentence + (ipv6Only ? QString() : dualStackAddition)));
}

QTEST_GUILESS_MAIN(tst_ListenerConfig)
#include "tst_listenerconfig.moc"
