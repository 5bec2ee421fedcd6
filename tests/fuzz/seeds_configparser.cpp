// Writes configuration files for the configuration check target: the sample configuration with
// its paths filled in, and variants with TLS listeners, several listeners, every key given, and
// the usual mistakes. Paths are relative: the target runs in its own folder, which holds the
// files named here (objects.so, cert.pem, key.pem, cert.der, key.der, ec.pem, ec-cert.pem,
// dh.pem, dh.der, ca.pem). The Diffie-Hellman parameters are named in DER form: Qt leaks a buffer
// on each PEM read of them, and the leak check libFuzzer then runs after every such input slows
// the run several times over.

#include "FuzzSupport.h"

#include <QFile>

#include <utility>
#include <vector>

namespace {

// Ends with a newline and leaves its group open, as each block here does. A listener appended to
// it starts a new group on a line of its own, while a bare key appended to it still belongs to
// [Common]; the seeds below rely on both.
const QByteArray common = "[Common]\n"
                          "logTo = vorn.log\n"
                          "logLevel = Info\n"
                          "remoteObjectsLib = objects.so\n";

// The smallest listener here: an address and a port, no TLS. Its group name holds the only "plain"
// in the text, which the duplicate-endpoint seed needs when it replaces that word.
const QByteArray plainListener = "[Listener.plain]\n"
                                 "address = 127.0.0.1\n"
                                 "port = 8765\n";

// Gives lists of two entries for the CA certificates, the ciphers and the curves, so that
// splitting at commas is exercised. The ports of the five listener blocks run from 8765 to 8769
// without repeats, so joining all of them gives no endpoint twice.
const QByteArray tlsListener
    = "[Listener.tls]\n"
      "address = ::1\n"
      "port = 8766\n"
      "certificate = cert.pem\n"
      "privateKey = key.pem\n"
      "twoWaySSL = true\n"
      "addDefaultCaCerts = false\n"
      "caCertificates = ca.pem, cert.pem\n"
      "ciphers = ECDHE-RSA-AES128-GCM-SHA256, ECDHE-RSA-AES256-GCM-SHA384\n"
      "ellipticCurves = prime256v1, secp384r1\n"
      "dhParametersFile = dh.der\n"
      "tlsProtocol = 1.2\n"
      "acceptNewerTlsProtocols = true\n";

// Certificate and key are both DER here, and each states its format under a key of its own; the
// PEM listeners leave those two keys out.
const QByteArray derListener = "[Listener.der]\n"
                               "address = 0.0.0.0\n"
                               "port = 8767\n"
                               "certificate = cert.der\n"
                               "certificateEncodingFormat = DER\n"
                               "privateKey = key.der\n"
                               "privateKeyEncodingFormat = DER\n"
                               "tlsProtocol = 1.3\n"
                               "acceptNewerTlsProtocols = false\n";

// The only block that names a key algorithm. Its certificate must be the one made for ec.pem,
// hence ec-cert.pem and not cert.pem.
const QByteArray ecListener = "[Listener.ec]\n"
                              "address = ::\n"
                              "port = 8768\n"
                              "certificate = ec-cert.pem\n"
                              "privateKey = ec.pem\n"
                              "privateKeyAlgorithm = EC\n";

// Holds the limits, timeouts and proxy keys, with -1 for two of them. It names no certificate, so
// the TLS keys are left to the three blocks above.
const QByteArray limitsListener = "[Listener.limits]\n"
                                  "address = 127.0.0.2\n"
                                  "port = 8769\n"
                                  "maxConnections = 100\n"
                                  "maxRequestSizeInBytes = -1\n"
                                  "sslHandshakeTimeoutInSecs = 5\n"
                                  "requestTimeoutInSecs = 10\n"
                                  "websocketHandshakeTimeoutInSecs = 5\n"
                                  "vornHandshakeTimeoutInSecs = 5\n"
                                  "connectionTimeoutInSecs = -1\n"
                                  "maxRemoteObjectsPerConnection = 16\n"
                                  "maxRemoteSignalSlotConnectionsPerRemoteObject = 4\n"
                                  "remoteObjectConnectionTimeoutInSecs = 20\n"
                                  "proxyProtocolTimeoutInSecs = 20\n"
                                  "compress = true\n"
                                  "compressMinSizeInBytes = 1200\n"
                                  "proxyAddressHeader = X-Proxy-Address\n"
                                  "proxyPortHeader = X-Proxy-Port\n"
                                  "proxiedAddressHeader = X-Real-IP\n"
                                  "proxiedPortHeader = X-Real-Port\n"
                                  "enableProxyProtocol = false\n";

// The sample configuration of the source tree, with the build's placeholders filled in: its TLS
// listener takes the folder's certificate and key.
QByteArray sampleConfiguration()
{
    QFile file(QStringLiteral(VORN_SAMPLE_CONFIG));
    // An empty result means failure to the caller, which therefore treats an empty sample file the
    // same way as an unreadable one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The two full paths must be replaced before the bare folder placeholder. Were the folder
    // replaced first, "@VORN_SAMPLE_PKI_DIR@/server.pem" would turn into "./server.pem", a file
    // the target's folder does not hold, instead of "cert.pem".
    return file.readAll()
        .replace("@VORN_SAMPLE_LOG_FILE@", "vorn.log")
        .replace("@VORN_SAMPLE_OBJECTS_LIBRARY@", "objects.so")
        .replace("@VORN_SAMPLE_PKI_DIR@/server.pem", "cert.pem")
        .replace("@VORN_SAMPLE_PKI_DIR@/server-key.pem", "key.pem")
        .replace("@VORN_SAMPLE_PKI_DIR@", ".");
}

// Pairs each seed's name with its content. The sample comes in as an argument so that the caller
// can reject an empty one first.
std::vector<std::pair<QString, QByteArray>> seedConfigurations(const QByteArray& sample)
{
    // Used in place of the shared [Common] block, not after it, since both open the same group.
    // The level is in lower case here and capitalised there, so both spellings occur among the
    // seeds.
    const QByteArray fullCommon = "[Common]\n"
                                  "logTo = syslog\n"
                                  "logLevel = debug\n"
                                  "maxLogFileSizeInBytes = 1000\n"
                                  "maxPreviousLogFilesToKeep = 0\n"
                                  "pidFile = vorn.pid\n"
                                  "remoteObjectsLib = objects.so\n"
                                  "workersAffinity = 0\n";
    return {
        { QStringLiteral("sample"), sample },
        { QStringLiteral("plain"), common + plainListener },
        { QStringLiteral("tls"), common + tlsListener },
        { QStringLiteral("der"), common + derListener },
        { QStringLiteral("ec"), common + ecListener },
        { QStringLiteral("every-key"), fullCommon + limitsListener },
        { QStringLiteral("several"),
          common + plainListener + tlsListener + derListener + ecListener + limitsListener },
        { QStringLiteral("listener-first"), plainListener + common },
        { QStringLiteral("quoted-and-escaped"),
          "; a comment\n# another\n[Common]\nlogTo = \"vorn,main.log\"\n"
          "remoteObjectsLib = \"objects.so\"\n[Listener.%61]\naddress = 127.0.0.1\nport = 1\n" },
        { QStringLiteral("missing-common"), plainListener },
        { QStringLiteral("missing-listener"), common },
        { QStringLiteral("unknown-group"), common + plainListener + "[Other]\nkey = 1\n" },
        { QStringLiteral("unknown-key"), common + plainListener + "colour = blue\n" },
        { QStringLiteral("duplicate-endpoint"),
          common + plainListener + QByteArray(plainListener).replace("plain", "again") },
        { QStringLiteral("key-above-groups"), "stray = 1\n" + common + plainListener },
        { QStringLiteral("bad-values"),
          common + "workerCount = 2\nworkersAffinity = 0, 0\n" + plainListener
              + "port = 70000\nmaxConnections = -2\ncompress = maybe\n" },
        { QStringLiteral("certificate-without-key"),
          common + "[Listener.t]\naddress = 127.0.0.1\nport = 9\ncertificate = cert.pem\n" },
        { QStringLiteral("key-is-not-a-key"),
          common
              + "[Listener.t]\naddress = 127.0.0.1\nport = 9\ncertificate = cert.pem\n"
                "privateKey = cert.pem\n" },
        { QStringLiteral("missing-files"),
          "[Common]\nlogTo = no/such/folder/vorn.log\nremoteObjectsLib = missing.so\n"
              + plainListener },
    };
}

} // namespace

int main(int argc, char** argv)
{
    Vorn::Fuzz::SeedFolder folder(argc, argv);
    const QByteArray sample = sampleConfiguration();
    // Checked before the first write, so a failure leaves no partial set of seeds and no empty
    // "sample" among them.
    if (sample.isEmpty()) {
        std::fprintf(stderr, "cannot read %s\n", VORN_SAMPLE_CONFIG);
        return 1;
    }
    // The returned vector lives until the loop ends, so the names and contents bound by reference
    // stay valid throughout.
    for (const auto& [name, configuration] : seedConfigurations(sample))
        folder.write(name, configuration);
    return folder.exitCode();
}
