/*
 * Turns configured TLS settings into Qt objects and measures which TLS versions a server with them
 * can complete. The readers for certificates, Diffie-Hellman parameters and curves try one form
 * and fall back to another when the first yields nothing usable. The measurement starts in
 * offeredTlsVersions, which copies the private key into OpenSSL, makes a temporary certificate
 * over it and runs one in-memory handshake per requested version. The version table links the two
 * halves, since its indexes give the requested range and its rows give the versions to try.
 */
#include "ListenerTlsMaterial.h"

#include <QPair>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <iterator>
#include <memory>

namespace Vorn::Server {

namespace {

// The pointer's type selects the matching free function, so one deleter serves each OpenSSL type
// used here. A new type needs its own overload before OpenSslPointer can own it.
struct OpenSslDeleter
{
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(X509* certificate) const { X509_free(certificate); }
};

template<typename T> using OpenSslPointer = std::unique_ptr<T, OpenSslDeleter>;

struct TlsVersion
{
    const char* name;
    int openSslVersion;
};

// versionRange returns positions in this table, so the rows must stay in ascending order, and
// inserting one means adjusting those numbers.
constexpr TlsVersion tlsVersions[] = {
    { "1.0", TLS1_VERSION },
    { "1.1", TLS1_1_VERSION },
    { "1.2", TLS1_2_VERSION },
    { "1.3", TLS1_3_VERSION },
};

// The lowest version index and whether later ones are accepted too.
QPair<int, bool> versionRange(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_0:
        return { 0, false };
    case QSsl::TlsV1_1:
        return { 1, false };
    case QSsl::TlsV1_2:
        return { 2, false };
    case QSsl::TlsV1_3:
        return { 3, false };
    case QSsl::TlsV1_1OrLater:
        return { 1, true };
    case QSsl::TlsV1_2OrLater:
        return { 2, true };
    case QSsl::TlsV1_3OrLater:
        return { 3, true };
    // Values without a case of their own, TlsV1_0OrLater among them, select the whole table.
    default:
        return { 0, true };
    }
}

// Wraps DER bytes as PEM with 64 base64 characters to a line: 100 bytes become 136 characters,
// written as lines of 64, 64 and 8.
QByteArray x942PemArmour(const QByteArray& der)
{
    QByteArray pem = "-----BEGIN X9.42 DH PARAMETERS-----\n";
    const QByteArray base64 = der.toBase64();
    for (int offset = 0; offset < base64.size(); offset += 64)
        pem += base64.mid(offset, 64) + '\n';
    return pem + "-----END X9.42 DH PARAMETERS-----\n";
}

OpenSslPointer<EVP_PKEY> openSslPrivateKey(const QSslKey& key)
{
    const QByteArray pem = key.toPem();
    // The BIO reads the array's memory in place, so pem must outlive it; declaring pem first
    // ensures that.
    const OpenSslPointer<BIO> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return nullptr;
    return OpenSslPointer<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// What a handshake can use depends on the key, not on the names in the certificate nor on
// whether the configured certificate belongs to the key, so a certificate made here over the
// listener's own key stands in for it.
OpenSslPointer<X509> certificateOverKey(EVP_PKEY* key)
{
    OpenSslPointer<X509> certificate(X509_new());
    if (!certificate)
        return nullptr;
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    // This pointer belongs to the certificate, so adding an entry changes the subject directly and
    // nothing here frees it.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    // The signature covers the public key, names and dates, so signing comes last. X509_sign
    // returns the signature's length, hence the test for a positive result instead of 1.
    if (X509_set_pubkey(certificate.get(), key) != 1
        || X509_sign(certificate.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

// Setting minimum and maximum to the same version leaves the context no other to negotiate, so a
// completed handshake proves exactly that version.
OpenSslPointer<SSL_CTX> contextForVersion(const SSL_METHOD* method, int version)
{
    OpenSslPointer<SSL_CTX> context(SSL_CTX_new(method));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), version) != 1
        || SSL_CTX_set_max_proto_version(context.get(), version) != 1)
        return nullptr;
    return context;
}

// The cipher names as the TLS library takes them from Qt: the TLS 1.3 suites apart from the
// others, and a part without names keeps the library's own list for it.
bool setCipherLists(SSL_CTX* context, const QList<QSslCipher>& ciphers)
{
    QByteArray earlier;
    QByteArray tls13;
    for (const QSslCipher& cipher : ciphers) {
        // TLS 1.3 suites need their own OpenSSL call, so the protocol decides which
        // colon-separated list a name joins.
        QByteArray& list = cipher.protocol() == QSsl::TlsV1_3 ? tls13 : earlier;
        if (!list.isEmpty())
            list += ':';
        list += cipher.name().toLatin1();
    }
    if (!earlier.isEmpty() && SSL_CTX_set_cipher_list(context, earlier.constData()) != 1)
        return false;
    return tls13.isEmpty() || SSL_CTX_set_ciphersuites(context, tls13.constData()) == 1;
}

// False once the handshake has failed; done once it has completed on this side.
bool advanceHandshake(SSL* ssl, bool& done)
{
    const int result = SSL_do_handshake(ssl);
    if (result == 1) {
        done = true;
        return true;
    }
    // Wanting to read or write only means that the peer has to act first, so the caller may try
    // again in the next round.
    const int error = SSL_get_error(ssl, result);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

// Joins both sides through a pair of memory buffers, so no socket is needed, and lets them take
// turns. In TLS 1.3 without a retry, round one carries the client's hello and the server's reply;
// in round two the client finishes, then the server.
bool handshakeCompletes(SSL* client, SSL* server)
{
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    if (BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0) != 1)
        return false;
    // Each SSL object takes ownership of its end, which SSL_free later releases, so neither end
    // may be freed here.
    SSL_set_bio(client, clientEnd, clientEnd);
    SSL_set_bio(server, serverEnd, serverEnd);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    bool clientDone = false;
    bool serverDone = false;
    // Each round carries one flight each way; a handshake needs far fewer than this.
    for (int round = 0; round < 16 && !(clientDone && serverDone); ++round) {
        if (!clientDone && !advanceHandshake(client, clientDone))
            return false;
        if (!serverDone && !advanceHandshake(server, serverDone))
            return false;
    }
    return clientDone && serverDone;
}

// The client accepts anything, so that only the server's side decides.
bool serverCompletesHandshake(const QSslConfiguration& configuration, EVP_PKEY* key,
                              X509* certificate, int version)
{
    const OpenSslPointer<SSL_CTX> serverContext = contextForVersion(TLS_server_method(), version);
    const OpenSslPointer<SSL_CTX> clientContext = contextForVersion(TLS_client_method(), version);
    if (!serverContext || !clientContext)
        return false;
    // At OpenSSL 3's default level the client itself would refuse TLS 1.0 and 1.1, hiding what the
    // server can do. The server context keeps its level, because that is part of what is measured.
    SSL_CTX_set_security_level(clientContext.get(), 0);
    if (SSL_CTX_set_cipher_list(clientContext.get(), "ALL:@SECLEVEL=0") != 1)
        return false;
    if (!setCipherLists(serverContext.get(), configuration.ciphers())
        || SSL_CTX_use_certificate(serverContext.get(), certificate) != 1
        || SSL_CTX_use_PrivateKey(serverContext.get(), key) != 1)
        return false;
    // DHE suites need parameters; with this the library supplies them, so a list of only such
    // suites can still complete a TLS 1.2 handshake.
    SSL_CTX_set_dh_auto(serverContext.get(), 1);
    const OpenSslPointer<SSL> server(SSL_new(serverContext.get()));
    const OpenSslPointer<SSL> client(SSL_new(clientContext.get()));
    return server && client && handshakeCompletes(client.get(), server.get());
}

} // namespace

QList<QSslCertificate> certificatesFromPemOrDer(const QByteArray& contents)
{
    QList<QSslCertificate> certificates = QSslCertificate::fromData(contents, QSsl::Pem);
    if (certificates.isEmpty())
        certificates = QSslCertificate::fromData(contents, QSsl::Der);
    return certificates;
}

// When all three readings fail, the result is an invalid object, so callers have to check
// isValid().
QSslDiffieHellmanParameters diffieHellmanParametersFromPemOrDer(const QByteArray& contents)
{
    QSslDiffieHellmanParameters parameters
        = QSslDiffieHellmanParameters::fromEncoded(contents, QSsl::Pem);
    if (!parameters.isValid())
        parameters = QSslDiffieHellmanParameters::fromEncoded(contents, QSsl::Der);
    // Qt's DER reader takes PKCS#3 only; its PEM reader also takes X9.42 under that label.
    if (!parameters.isValid())
        parameters = QSslDiffieHellmanParameters::fromEncoded(x942PemArmour(contents), QSsl::Pem);
    return parameters;
}

QSslCipher cipherFromName(const QString& name)
{
    return QSslCipher(name);
}

QSslEllipticCurve ellipticCurveFromName(const QString& name)
{
    QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(name);
    if (!curve.isValid())
        curve = QSslEllipticCurve::fromLongName(name);
    return curve;
}

QStringList requestedTlsVersions(const QSslConfiguration& configuration)
{
    const QPair<int, bool> range = versionRange(configuration.protocol());
    QStringList versions;
    // TlsV1_1OrLater gives the range { 1, true }, so last is 3 and the result is "1.1", "1.2",
    // "1.3". TlsV1_2 gives { 2, false }, so only "1.2" is returned.
    const int last = range.second ? int(std::size(tlsVersions)) - 1 : range.first;
    for (int index = range.first; index <= last; ++index)
        versions.append(QLatin1String(tlsVersions[index].name));
    return versions;
}

// Returns versions in table order, and an empty list when the key cannot be read or no certificate
// can be made over it. One key and certificate serve all the trials.
QStringList offeredTlsVersions(const QSslConfiguration& configuration)
{
    QStringList offered;
    const OpenSslPointer<EVP_PKEY> key = openSslPrivateKey(configuration.privateKey());
    const OpenSslPointer<X509> certificate = key ? certificateOverKey(key.get()) : nullptr;
    if (certificate) {
        const QStringList requested = requestedTlsVersions(configuration);
        for (const TlsVersion& version : tlsVersions) {
            // The requested check comes first, so no handshake is run for a version the
            // configuration leaves out.
            if (requested.contains(QLatin1String(version.name))
                && serverCompletesHandshake(configuration, key.get(), certificate.get(),
                                            version.openSslVersion))
                offered.append(QLatin1String(version.name));
        }
    }
    // Qt reads the library's error queue after its own calls in this thread.
    ERR_clear_error();
    return offered;
}

} // namespace Vorn::Server
