/*
 * Turns the texts of one listener's configuration into a Qt TLS configuration by starting from
 * Qt's default and replacing settings step by step. Each helper resolves one kind of value, a file
 * or a name, into its Qt object and hands it back to listenerSslConfiguration(), which stores it.
 * Helpers report no errors to their caller: a value they reject goes to failToStart(), which does
 * not return, so whatever they do return can be used unchecked. No state is kept between calls,
 * and the files are read again on each one.
 */
#include "ListenerSslConfiguration.h"

#include "ListenerTlsMaterial.h"

#include <QByteArray>
#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslDiffieHellmanParameters>
#include <QSslEllipticCurve>
#include <QSslKey>
#include <QSslSocket>

#include <cstdlib>

namespace Vorn::Server {

namespace {

// The reason carries one %1, which the value replaces. Being noreturn lets callers go on without a
// return of their own after a failure.
[[noreturn]] void failToStart(const QString& reason, const QString& value)
{
    // The text goes through "%s" because a path may contain percent signs, which qFatal() would
    // otherwise take as format directives.
    qFatal("%s", qUtf8Printable(QStringLiteral("Server failed to start. ") + reason.arg(value)));
    std::abort();
}

// False when the file does not exist or cannot be read.
bool readWholeFile(const QString& path, QByteArray& contents)
{
    // An empty file still gives true with empty contents, so callers have to test what they parse
    // from it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly))
        return false;
    contents = file.readAll();
    return true;
}

// Case is ignored, and any text other than DER, the empty one included, means PEM.
QSsl::EncodingFormat encodingFormat(const QString& name)
{
    return name.compare(QLatin1String("DER"), Qt::CaseInsensitive) == 0 ? QSsl::Der : QSsl::Pem;
}

// Falls back to RSA for every name other than DSA and EC, so a misspelt name shows up only when
// privateKey() fails to load the key.
QSsl::KeyAlgorithm keyAlgorithm(const QString& name)
{
    if (name.compare(QLatin1String("DSA"), Qt::CaseInsensitive) == 0)
        return QSsl::Dsa;
    if (name.compare(QLatin1String("EC"), Qt::CaseInsensitive) == 0)
        return QSsl::Ec;
    return QSsl::Rsa;
}

QList<QSslCertificate> caCertificates(const ListenerConfig& listener)
{
    QList<QSslCertificate> certificates;
    // System certificates are added to, not replaced by, the listed files. With the flag off and
    // no files the list stays empty.
    if (listener.addDefaultCaCerts)
        certificates = QSslConfiguration::systemCaCertificates();
    for (const QString& path : listener.caCertificates) {
        QByteArray contents;
        if (!readWholeFile(path, contents))
            failToStart(QStringLiteral("Failed to open ca certificate file %1."), path);
        const QList<QSslCertificate> found = certificatesFromPemOrDer(contents);
        if (found.isEmpty())
            failToStart(QStringLiteral("Failed to validate ca certificate file %1."), path);
        // One file may hold several certificates, and all of them are taken.
        certificates += found;
    }
    return certificates;
}

// Keeps the configured order, which Qt treats as the order of preference. One unknown name stops
// the start instead of being skipped.
QList<QSslCipher> ciphers(const QStringList& names)
{
    QList<QSslCipher> ciphers;
    for (const QString& name : names) {
        const QSslCipher cipher = cipherFromName(name);
        if (cipher.isNull())
            failToStart(QStringLiteral("Failed to process ssl cipher %1."), name);
        ciphers.append(cipher);
    }
    return ciphers;
}

// The offer of a listener without a cipher list (the key's documented default): TLS 1.2 only
// with ECDHE key exchange and an AEAD cipher (AES-GCM, ChaCha20-Poly1305), and every TLS 1.3
// suite.
QList<QSslCipher> forwardSecretAeadCiphers()
{
    QList<QSslCipher> ciphers;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        const QString encryption = cipher.encryptionMethod();
        // The method name ends in the key size, as in AESGCM(256), hence the prefix test.
        const bool aead = encryption.startsWith(QLatin1String("AESGCM"))
            || encryption.startsWith(QLatin1String("CHACHA20/POLY1305"));
        // ECDHE is reported as ECDH here. ECDHE-RSA-AES128-GCM-SHA256 passes, while
        // ECDHE-RSA-AES128-SHA256 fails on its encryption AES(128) and DHE-RSA-AES128-GCM-SHA256
        // on its key exchange DH. TLS 1.3 suites do not name a key exchange, so they are accepted
        // by protocol alone.
        const bool ecdheAead = cipher.protocol() == QSsl::TlsV1_2
            && cipher.keyExchangeMethod() == QLatin1String("ECDH") && aead;
        if (cipher.protocol() == QSsl::TlsV1_3 || ecdheAead)
            ciphers.append(cipher);
    }
    return ciphers;
}

QVector<QSslEllipticCurve> ellipticCurves(const QStringList& names)
{
    QVector<QSslEllipticCurve> curves;
    for (const QString& name : names) {
        const QSslEllipticCurve curve = ellipticCurveFromName(name);
        if (!curve.isValid())
            failToStart(QStringLiteral("Failed to process ssl elliptic curve %1."), name);
        curves.append(curve);
    }
    return curves;
}

QSslDiffieHellmanParameters diffieHellmanParameters(const QString& path)
{
    const QString reason = QStringLiteral("Failed to open Diffie-Hellman parameters file %1.");
    QByteArray contents;
    if (!readWholeFile(path, contents))
        failToStart(reason, path);
    const QSslDiffieHellmanParameters parameters = diffieHellmanParametersFromPemOrDer(contents);
    // Qt counts an empty parameter set as valid, and setting one would turn Diffie-Hellman key
    // exchange off, so both tests are needed.
    if (parameters.isEmpty() || !parameters.isValid())
        failToStart(reason, path);
    return parameters;
}

// The version must match exactly. "1.2" gives TlsV1_2OrLater with acceptNewer and TlsV1_2 alone
// without it.
QSsl::SslProtocol tlsProtocol(const QString& version, bool acceptNewer)
{
    if (version == QLatin1String("1.0"))
        return acceptNewer ? QSsl::TlsV1_0OrLater : QSsl::TlsV1_0;
    if (version == QLatin1String("1.1"))
        return acceptNewer ? QSsl::TlsV1_1OrLater : QSsl::TlsV1_1;
    if (version == QLatin1String("1.2"))
        return acceptNewer ? QSsl::TlsV1_2OrLater : QSsl::TlsV1_2;
    if (version == QLatin1String("1.3"))
        return acceptNewer ? QSsl::TlsV1_3OrLater : QSsl::TlsV1_3;
    failToStart(QStringLiteral("Ssl protocol %1 is not valid. It must be one of: 1.0, 1.1, 1.2 or "
                               "1.3."),
                version);
}

QList<QSslCertificate> localCertificateChain(const ListenerConfig& listener)
{
    QByteArray contents;
    if (!readWholeFile(listener.certificate, contents))
        failToStart(QStringLiteral("Failed to open certificate file %1."), listener.certificate);
    // The encoding is taken from the configuration, not detected from the contents as for CA
    // files. The order in the file is kept, and Qt expects the server's own certificate first.
    const QList<QSslCertificate> chain
        = QSslCertificate::fromData(contents, encodingFormat(listener.certificateEncodingFormat));
    if (chain.isEmpty())
        failToStart(QStringLiteral("Failed to validate certificate file %1."),
                    listener.certificate);
    return chain;
}

QSslKey privateKey(const ListenerConfig& listener)
{
    QByteArray contents;
    if (!readWholeFile(listener.privateKey, contents))
        failToStart(QStringLiteral("Failed to open private key file %1."), listener.privateKey);
    // No passphrase is passed, so an encrypted key comes out null and ends the start below.
    const QSslKey key(contents, keyAlgorithm(listener.privateKeyAlgorithm),
                      encodingFormat(listener.privateKeyEncodingFormat), QSsl::PrivateKey);
    if (key.isNull())
        failToStart(QStringLiteral("Failed to process private key %1."), listener.privateKey);
    return key;
}

} // namespace

QSslConfiguration listenerSslConfiguration(const ListenerConfig& listener)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!servesTls(listener))
        return configuration;

    configuration.setCaCertificates(caCertificates(listener));
    // A server socket's default mode asks the client for a certificate and reports one that does
    // not verify as an error, which fails the connection; without twoWaySSL no certificate is
    // asked for, so a client that would present one is served like any other.
    configuration.setPeerVerifyMode(listener.twoWaySSL ? QSslSocket::VerifyPeer
                                                       : QSslSocket::VerifyNone);
    configuration.setCiphers(listener.ciphers.isEmpty() ? forwardSecretAeadCiphers()
                                                        : ciphers(listener.ciphers));
    // An empty curve list, parameters file or protocol leaves Qt's default in place, unlike an
    // empty cipher list, which is replaced by the filtered one above.
    if (!listener.ellipticCurves.isEmpty())
        configuration.setEllipticCurves(ellipticCurves(listener.ellipticCurves));
    if (!listener.dhParametersFile.isEmpty())
        configuration.setDiffieHellmanParameters(
            diffieHellmanParameters(listener.dhParametersFile));
    if (!listener.tlsProtocol.isEmpty())
        configuration.setProtocol(
            tlsProtocol(listener.tlsProtocol, listener.acceptNewerTlsProtocols));
    configuration.setLocalCertificateChain(localCertificateChain(listener));
    configuration.setPrivateKey(privateKey(listener));
    return configuration;
}

} // namespace Vorn::Server
