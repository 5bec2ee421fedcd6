/*
 * Defines the keys of a listener group in one table, uses it to register, default and read them,
 * and then judges the finished records. Data flows from the parser into a ListenerConfig that
 * starts at the table's defaults, and from there into checks that stop at the first problem and
 * leave its sentence in error. Each listener is checked alone first; the listeners are then
 * compared with each other for clashing endpoints, which relies on addresses the first stage has
 * found parseable. The checks open the files that the configuration names, so the result depends
 * on the file system too.
 */
#include "ListenerConfig.h"

#include "ConfigFileParser.h"
#include "ListenerSslConfiguration.h"
#include "ListenerTlsMaterial.h"

#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>

#include <algorithm>
#include <iterator>

namespace Vorn::Server {

namespace {

// The candidates are compared as Latin-1 text, so the lists passed in must hold plain literals.
// The match is on the whole value: surrounding spaces or a longer text make it fail.
bool isOneOf(const QString& value, std::initializer_list<const char*> accepted,
             Qt::CaseSensitivity sensitivity)
{
    for (const char* candidate : accepted) {
        if (value.compare(QLatin1String(candidate), sensitivity) == 0)
            return true;
    }
    return false;
}

bool isEncodingFormat(const QString& value)
{
    return isOneOf(value, { "PEM", "DER" }, Qt::CaseInsensitive);
}

// Anything but DER becomes PEM, so callers test the text with isEncodingFormat first; otherwise a
// misspelt format would silently be read as PEM.
QSsl::EncodingFormat encodingFormat(const QString& value)
{
    return value.compare(QLatin1String("DER"), Qt::CaseInsensitive) == 0 ? QSsl::Der : QSsl::Pem;
}

// RSA is the fallback for any text that is neither DSA nor EC. checkPrivateKey has refused other
// names before it calls this, so there the fallback stands for RSA alone.
QSsl::KeyAlgorithm keyAlgorithm(const QString& value)
{
    if (value.compare(QLatin1String("DSA"), Qt::CaseInsensitive) == 0)
        return QSsl::Dsa;
    if (value.compare(QLatin1String("EC"), Qt::CaseInsensitive) == 0)
        return QSsl::Ec;
    return QSsl::Rsa;
}

// The whole content of an existing, readable, non-empty file; false otherwise.
bool readNonEmptyFile(const QString& filePath, QByteArray& contents)
{
    QFile file(filePath);
    // The size test also turns away files that report a size of 0 although they can be read, as
    // those under /proc do. On false, contents is left as it was.
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly) || file.size() <= 0)
        return false;
    contents = file.readAll();
    return true;
}

bool areValidCertificates(const QList<QSslCertificate>& certificates)
{
    // An empty list has to fail explicitly: data that holds no certificate yields no entries, and
    // the loop below would then pass it.
    if (certificates.isEmpty())
        return false;
    // One null entry spoils the whole list, so a bundle is accepted only when each of its
    // certificates could be decoded.
    for (const QSslCertificate& certificate : certificates) {
        if (certificate.isNull())
            return false;
    }
    return true;
}

// An address as the worker binds it, so that two texts of one address compare equal: IPv4 for
// IPv4 texts ("127.1", "0") and IPv4-mapped IPv6 addresses, else IPv6 with its scope id.
struct BoundAddress
{
    bool isIpv4 = false;
    quint32 ipv4 = 0;
    // The 16 address bytes in network order, left empty for the IPv4 form. Since the fields of the
    // unused form keep their defaults, operator== can compare all four without looking at the form
    // first.
    QByteArray ipv6;
    // Keeps link-local addresses on different interfaces apart: fe80::1%eth0 and fe80::1%eth1 are
    // two endpoints and may share a port.
    QString scopeId;

    bool isWildcard() const { return isIpv4 ? ipv4 == 0 : ipv6.count('\0') == ipv6.size(); }
    bool operator==(const BoundAddress& other) const
    {
        return isIpv4 == other.isIpv4 && ipv4 == other.ipv4 && ipv6 == other.ipv6
            && scopeId == other.scopeId;
    }
};

// Expects text that QHostAddress can parse, which checkAddressAndPort ensures for listeners that
// come through validateListenerConfigs.
BoundAddress boundAddress(const QString& text)
{
    const QHostAddress address(text);
    BoundAddress bound;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        bound.isIpv4 = true;
        bound.ipv4 = address.toIPv4Address();
        return bound;
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    // The first 12 bytes of an IPv4-mapped address, ::ffff:a.b.c.d; the last four are the IPv4
    // address itself.
    static const unsigned char mappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::equal(std::begin(mappedPrefix), std::end(mappedPrefix), ipv6.c)) {
        bound.isIpv4 = true;
        bound.ipv4 = (quint32(ipv6.c[12]) << 24) | (quint32(ipv6.c[13]) << 16)
            | (quint32(ipv6.c[14]) << 8) | quint32(ipv6.c[15]);
        return bound;
    }
    // The length is passed explicitly because an IPv6 address usually contains zero bytes, at
    // which a plain C string would end.
    bound.ipv6 = QByteArray(reinterpret_cast<const char*>(ipv6.c), int(sizeof(ipv6.c)));
    bound.scopeId = address.scopeId();
    return bound;
}

bool checkAddressAndPort(const ListenerConfig& listener, QString& error)
{
    if (listener.address == QLatin1String("any") || QHostAddress(listener.address).isNull()) {
        error = QStringLiteral("Failed to read listener group. Key address has the invalid value "
                               "%1. Address value must be a string containing a valid ipv4 or "
                               "ipv6 address.")
                    .arg(listener.address);
        return false;
    }
    // The field is a quint16, so 0 is the one value outside 1 to 65535 that it can hold. It is
    // also what applyDefaults gives this required key, so a record whose port was never read fails
    // here.
    if (listener.port == 0) {
        error = QStringLiteral("Failed to read listener group. Key port must have as value an "
                               "integer between 1 and 65535 inclusive.");
        return false;
    }
    return true;
}

bool checkCertificate(const ListenerConfig& listener, QString& error)
{
    // The format is checked even when no certificate is named, so a wrong value is reported on a
    // plain listener as well.
    if (!isEncodingFormat(listener.certificateEncodingFormat)) {
        error = QStringLiteral("Listener option certificateEncodingFormat has invalid value %1. It "
                               "must be equal to PEM or DER. Validation is case insensitive.")
                    .arg(listener.certificateEncodingFormat);
        return false;
    }
    // No certificate is valid at this point; whether that fits the private key is decided in
    // checkListener, once both have been checked alone.
    if (listener.certificate.isEmpty())
        return true;
    QByteArray contents;
    if (!readNonEmptyFile(listener.certificate, contents)) {
        error = QStringLiteral("Listener option certificate has the invalid file path %1 (either "
                               "file path does not exist, failed to be opened or is empty). "
                               "Certificate must be a file path to a SSL certificate that server "
                               "will send to clients to prove its identity.")
                    .arg(listener.certificate);
        return false;
    }
    const QSsl::EncodingFormat format = encodingFormat(listener.certificateEncodingFormat);
    if (!areValidCertificates(QSslCertificate::fromData(contents, format))) {
        error = QStringLiteral("Listener option certificate has the invalid file path %1 (file "
                               "does not contain a valid certificate). Certificate must be a file "
                               "path to a SSL certificate that server will send to clients to "
                               "prove its identity.")
                    .arg(listener.certificate);
        return false;
    }
    return true;
}

bool checkPrivateKey(const ListenerConfig& listener, QString& error)
{
    if (!isEncodingFormat(listener.privateKeyEncodingFormat)) {
        error = QStringLiteral("Listener option privateKeyEncodingFormat has invalid value %1. It "
                               "must be equal to PEM or DER. Validation is case insensitive.")
                    .arg(listener.privateKeyEncodingFormat);
        return false;
    }
    // Must come before keyAlgorithm below, which would take an unknown name for RSA and make the
    // key file look like the culprit.
    if (!isOneOf(listener.privateKeyAlgorithm, { "RSA", "DSA", "EC" }, Qt::CaseInsensitive)) {
        error = QStringLiteral("Listener option privateKeyAlgorithm has invalid value %1. It must "
                               "be equal to RSA, DSA or EC. Validation is case insensitive.")
                    .arg(listener.privateKeyAlgorithm);
        return false;
    }
    if (listener.privateKey.isEmpty())
        return true;
    QByteArray contents;
    if (!readNonEmptyFile(listener.privateKey, contents)) {
        error = QStringLiteral("Listener option privateKey has the invalid file path %1 (either "
                               "file path does not exist, failed to be opened or is empty). "
                               "privateKey must be a file path to the SSL privateKey belonging to "
                               "the certificate specified by the certificate key.")
                    .arg(listener.privateKey);
        return false;
    }
    // The empty last argument is the passphrase. The table has no key to supply one, so an
    // encrypted private key cannot be decoded here and is refused as not valid.
    const QSslKey key(contents, keyAlgorithm(listener.privateKeyAlgorithm),
                      encodingFormat(listener.privateKeyEncodingFormat), QSsl::PrivateKey,
                      QByteArray());
    if (key.isNull()) {
        error = QStringLiteral("Listener option privateKey has the invalid file path %1 (file does "
                               "not contain a valid private key). privateKey must be a file path "
                               "to the SSL privateKey belonging to the certificate specified by "
                               "the certificate key.")
                    .arg(listener.privateKey);
        return false;
    }
    return true;
}

// Runs whether or not twoWaySSL is set, so a bad path is reported even on a listener that asks for
// no client certificates. An empty list passes.
bool checkCaCertificates(const ListenerConfig& listener, QString& error)
{
    for (const QString& path : listener.caCertificates) {
        QByteArray contents;
        if (!readNonEmptyFile(path, contents)) {
            error = QStringLiteral("Listener option caCertificate contains the invalid ca "
                                   "certificate %1 (either file path does not exist, failed to be "
                                   "opened or is empty). Each ca certificate must be a file path "
                                   "to a SSL certificate that server can use to prove the identity "
                                   "of clients when twoWaySSL is true.")
                        .arg(path);
            return false;
        }
        // CA files have no format key of their own, unlike the certificate and the private key, so
        // the helper takes the bytes without being told PEM or DER.
        if (!areValidCertificates(certificatesFromPemOrDer(contents))) {
            error = QStringLiteral("Listener option caCertificate contains the invalid ca "
                                   "certificate %1 (file does not contain valid certificate "
                                   "data). Each ca certificate must be a file path to a SSL "
                                   "certificate that server can use to prove the identity of "
                                   "clients when twoWaySSL is true.")
                        .arg(path);
            return false;
        }
    }
    return true;
}

// The file is optional: an empty path passes and nothing is read. Like the other file checks this
// one needs no certificate, so a bad path is refused on a plain listener too.
bool checkDhParameters(const ListenerConfig& listener, QString& error)
{
    if (listener.dhParametersFile.isEmpty())
        return true;
    QByteArray contents;
    if (!readNonEmptyFile(listener.dhParametersFile, contents)) {
        error = QStringLiteral("Listener option dhParametersFile contains the invalid file path %1 "
                               "(the file does not exist, could not be open or is empty).")
                    .arg(listener.dhParametersFile);
        return false;
    }
    if (!diffieHellmanParametersFromPemOrDer(contents).isValid()) {
        error
            = QStringLiteral("Listener option dhParametersFile has value %1, which is a file that "
                             "does not have valid Diffie-Hellman parameters.")
                  .arg(listener.dhParametersFile);
        return false;
    }
    return true;
}

bool checkTlsProtocol(const ListenerConfig& listener, QString& error)
{
    // An exact match on the text, not on a number: "1" or "1.20" fails although it could be read
    // as a version.
    if (isOneOf(listener.tlsProtocol, { "1.0", "1.1", "1.2", "1.3" }, Qt::CaseSensitive))
        return true;
    error = QStringLiteral(
        "Listener option tlsProtocol must be equal to one of: 1.0, 1.1, 1.2 or 1.3.");
    return false;
}

// Names that the start would refuse, checked only where the start looks at them: on a listener
// with a certificate and a key.
bool checkTlsNames(const ListenerConfig& listener, QString& error)
{
    // A listener with just one of certificate and key also leaves here, with its names unchecked;
    // the pairing test in checkListener then refuses it.
    if (!servesTls(listener))
        return true;
    for (const QString& name : listener.ciphers) {
        if (cipherFromName(name).isNull()) {
            error = QStringLiteral("Listener option ciphers has invalid value %1.").arg(name);
            return false;
        }
    }
    for (const QString& name : listener.ellipticCurves) {
        if (!ellipticCurveFromName(name).isValid()) {
            error
                = QStringLiteral("Listener option ellipticCurves has invalid value %1.").arg(name);
            return false;
        }
    }
    return true;
}

// A listener whose TLS library completes no handshake in the versions it asks for would accept
// connections and serve none; runs last, on files that the other checks have passed.
bool checkOfferedTlsVersions(const ListenerConfig& listener, QString& error)
{
    if (!servesTls(listener))
        return true;
    // Built from the whole listener, so the version, the newer-protocol switch and the ciphers are
    // judged together: each can be valid alone while the combination leaves nothing to offer.
    const QSslConfiguration configuration = listenerSslConfiguration(listener);
    if (!offeredTlsVersions(configuration).isEmpty())
        return true;
    error = QStringLiteral("Listener options tlsProtocol, acceptNewerTlsProtocols and ciphers "
                           "leave no TLS version that the TLS library can offer. They ask for "
                           "TLS %1.")
                .arg(requestedTlsVersions(configuration).join(QStringLiteral(", ")));
    return false;
}

// Runs the checks of one listener and leaves error holding the first problem's sentence. The order
// decides which problem an operator with several sees, and later checks lean on earlier ones.
bool checkListener(const ListenerConfig& listener, QString& error)
{
    // The || chain stops at the first check that returns false, so no later one can overwrite
    // error. checkIntegers applies the integer rules of the table's rows but not their check
    // functions; no listener row has one, and a row that gained one would need checkKey here.
    if (!checkAddressAndPort(listener, error) || !checkCertificate(listener, error)
        || !checkPrivateKey(listener, error) || !checkCaCertificates(listener, error)
        || !checkDhParameters(listener, error) || !checkTlsProtocol(listener, error)
        || !checkTlsNames(listener, error)
        || !ConfigFileKeyTable::checkIntegers(listenerConfigKeys(), listener, error))
        return false;
    // Compares emptiness, so both empty (a plain listener) and both set (a TLS listener) pass, and
    // exactly one set fails. From here on servesTls gives a complete answer: false means no TLS
    // material at all.
    if (listener.certificate.isEmpty() != listener.privateKey.isEmpty()) {
        error = QStringLiteral(
            "Listener options certificate and privateKey must both be empty or non-empty.");
        return false;
    }
    return checkOfferedTlsVersions(listener, error);
}

constexpr IntegerRule positive = IntegerRule::Positive;
constexpr IntegerRule positiveOrMinusOne = IntegerRule::PositiveOrMinusOne;

} // namespace

// The single source for names, types, defaults and integer rules: a field missing from it would be
// neither registered, defaulted nor read. The table is built on the first call, so a
// ListenerConfig may be created at any time, but its initializer must not create one, because the
// constructor calls back into this function.
const ConfigFileKeyTable::Table<ListenerConfig>& listenerConfigKeys()
{
    // QVariant() is invalid and marks address and port as required, whereas QString() makes a
    // valid variant holding an empty text and so an optional key. A default must have its member's
    // type, or applyDefaults may turn it into a zero value. A row with an integer rule needs its
    // sentence too: a maxRequestSizeInBytes of 0 fails positiveOrMinusOne, and that sentence is
    // what the operator reads.
    static const ConfigFileKeyTable::Table<ListenerConfig> table = {
        { "address", &ListenerConfig::address, QVariant() },
        { "port", &ListenerConfig::port, QVariant() },
        { "certificate", &ListenerConfig::certificate, QString() },
        { "certificateEncodingFormat", &ListenerConfig::certificateEncodingFormat,
          QStringLiteral("PEM") },
        { "privateKey", &ListenerConfig::privateKey, QString() },
        { "privateKeyAlgorithm", &ListenerConfig::privateKeyAlgorithm, QStringLiteral("RSA") },
        { "privateKeyEncodingFormat", &ListenerConfig::privateKeyEncodingFormat,
          QStringLiteral("PEM") },
        // Client certificates are verified only against the CAs the operator names: the system
        // store is trusted only when the group says so.
        { "addDefaultCaCerts", &ListenerConfig::addDefaultCaCerts, false },
        { "twoWaySSL", &ListenerConfig::twoWaySSL, false },
        { "caCertificates", &ListenerConfig::caCertificates, QStringList() },
        { "ciphers", &ListenerConfig::ciphers, QStringList() },
        { "ellipticCurves", &ListenerConfig::ellipticCurves, QStringList() },
        { "dhParametersFile", &ListenerConfig::dhParametersFile, QString() },
        { "tlsProtocol", &ListenerConfig::tlsProtocol, QStringLiteral("1.2") },
        { "acceptNewerTlsProtocols", &ListenerConfig::acceptNewerTlsProtocols, true },
        { "maxRequestSizeInBytes", &ListenerConfig::maxRequestSizeInBytes, 8192, positiveOrMinusOne,
          "Listener option maxRequestSizeInBytes must be a positive integer or -1 to disable "
          "limits on request size." },
        { "connectionTimeoutInSecs", &ListenerConfig::connectionTimeoutInSecs, -1,
          positiveOrMinusOne,
          "Listener option connectionTimeoutInSecs must be a positive integer or -1 to prevent "
          "connections from being disconnected due to inactivity." },
        { "sslHandshakeTimeoutInSecs", &ListenerConfig::sslHandshakeTimeoutInSecs, 20, positive,
          "Listener option sslHandshakeTimeoutInSecs must be a positive integer." },
        { "requestTimeoutInSecs", &ListenerConfig::requestTimeoutInSecs, 30, positiveOrMinusOne,
          "Listener option requestTimeoutInSecs must be a positive integer or -1 to prevent "
          "connections from being disconnected due to slow clients that take to long to send a "
          "complete message to server. Note that attackers may intentionally send messages slowly "
          "to consume server resources. It is recommended to set this value to a positive "
          "integer." },
        { "remoteObjectConnectionTimeoutInSecs",
          &ListenerConfig::remoteObjectConnectionTimeoutInSecs, 20, positive,
          "Listener option remoteObjectConnectionTimeoutInSecs must be a positive integer." },
        { "vornHandshakeTimeoutInSecs", &ListenerConfig::vornHandshakeTimeoutInSecs, 20, positive,
          "Listener option vornHandshakeTimeoutInSecs must be a positive integer." },
        { "proxyProtocolTimeoutInSecs", &ListenerConfig::proxyProtocolTimeoutInSecs, 20, positive,
          "Listener option proxyProtocolTimeoutInSecs must be a positive integer." },
        { "websocketHandshakeTimeoutInSecs", &ListenerConfig::websocketHandshakeTimeoutInSecs, 20,
          positive, "Listener option websocketHandshakeTimeoutInSecs must be a positive integer." },
        { "proxyAddressHeader", &ListenerConfig::proxyAddressHeader, QString() },
        { "proxyPortHeader", &ListenerConfig::proxyPortHeader, QString() },
        { "proxiedAddressHeader", &ListenerConfig::proxiedAddressHeader, QString() },
        { "proxiedPortHeader", &ListenerConfig::proxiedPortHeader, QString() },
        { "enableProxyProtocol", &ListenerConfig::enableProxyProtocol, false },
        { "maxConnections", &ListenerConfig::maxConnections, -1, positiveOrMinusOne,
          "Listener option maxConnections must be a positive integer or equal to -1 to disable "
          "limits on number of connections." },
        { "compress", &ListenerConfig::compress, false },
        { "compressMinSizeInBytes", &ListenerConfig::compressMinSizeInBytes, 1200, positive,
          "Listener option compressMinSizeInBytes must be a positive integer." },
        { "maxRemoteObjectsPerConnection", &ListenerConfig::maxRemoteObjectsPerConnection, 256,
          positive, "Listener option maxRemoteObjectsPerConnection must be a positive integer." },
        { "maxRemoteSignalSlotConnectionsPerRemoteObject",
          &ListenerConfig::maxRemoteSignalSlotConnectionsPerRemoteObject, 64, positive,
          "Listener option maxRemoteSignalSlotConnectionsPerRemoteObject must be a positive "
          "integer." },
    };
    return table;
}

ListenerConfig::ListenerConfig()
{
    // Leaves no field uninitialised as long as each one has a row. The required address and port
    // become an empty text and 0, which validation refuses unless they are read or set later.
    ConfigFileKeyTable::applyDefaults(listenerConfigKeys(), *this);
}

// Tells TLS listeners from plain ones by the two paths alone, without opening the files. With one
// path set it answers false, which is why validation refuses such a half-configured listener
// instead of letting it pass for a plain one.
bool servesTls(const ListenerConfig& listener)
{
    return !listener.certificate.isEmpty() && !listener.privateKey.isEmpty();
}

// Called with the group's own name, since each listener has its own section; it must run before
// the parser reads its keys. The member type in each row picks the typed key to register.
void addListenerConfigKeys(const QByteArray& group, ConfigFileParser& parser)
{
    ConfigFileKeyTable::registerKeys(listenerConfigKeys(), group, parser);
}

// Expects a parser that has read its keys without error. Once an error is latched, contains()
// still reports a key as present while the getters return empty or zero values, so fields would
// lose their defaults.
ListenerConfig readListenerConfig(const QByteArray& group, const ConfigFileParser& parser)
{
    ListenerConfig config;
    ConfigFileKeyTable::readKeys(listenerConfigKeys(), group, parser, config);
    return config;
}

bool validateListenerConfigs(const QList<ListenerConfig>& listeners, QString& error)
{
    // Removes any earlier text, so that after a true result error is empty.
    error.clear();
    // This loop comes before the endpoint comparison because boundAddress has no way to report an
    // address that does not parse. An empty list passes both stages; requiring at least one
    // listener is left to checkConfigFileGroups.
    for (const ListenerConfig& listener : listeners) {
        if (!checkListener(listener, error))
            return false;
    }
    return validateListenerEndpoints(listeners, isIpv6OnlyStack(), error);
}

bool isIpv6OnlyStack()
{
    // readNonEmptyFile would not do here, because files under /proc report a size of 0.
    QFile file(QStringLiteral("/proc/sys/net/ipv6/bindv6only"));
    // When the setting cannot be read, the stack is taken for dual-stack. That is the stricter
    // assumption: it refuses combinations that an IPv6-only stack would allow.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // The kernel ends the value with a newline, so the text has to be trimmed before it is
    // compared.
    return QString::fromLatin1(file.readAll()).trimmed() == QLatin1String("1");
}

// Works in two passes: the first records the wildcard ports and collects the specific endpoints,
// the second tests those against the complete sets and against each other. The result therefore
// does not depend on the order of the listeners. The stack mode is a parameter, so both modes can
// be judged on any machine.
bool validateListenerEndpoints(const QList<ListenerConfig>& listeners, bool ipv6Only,
                               QString& error)
{
    // Returns false so that each clash can end the function with "return fail()"; the message is
    // the same whichever rule was broken.
    const auto fail = [&error, ipv6Only]() {
        error = QStringLiteral("Listeners have an invalid combination of addresses and ports. "
                               "Address and port combination must be unique among endpoints. "
                               "Ports associated with any ipv4 (0.0.0.0) or any ipv6 (::) "
                               "addresses cannot be associated with other ipv4/ipv6 addresses.");
        if (!ipv6Only)
            error += QStringLiteral(" This system is running in dual-stack mode "
                                    "(/proc/sys/net/ipv6/bindv6only has value 0). Thus, ports "
                                    "associated with any ipv6 (::) cannot be associated with "
                                    "others addresses, including ipv4 ones.");
        return false;
    };

    // Ports taken on all IPv4 addresses. On a dual-stack system this includes the ports of ::
    // listeners, since such a socket accepts IPv4 connections as well.
    QSet<quint16> ipv4WildcardPorts;
    QSet<quint16> ipv6WildcardPorts;
    QList<QPair<BoundAddress, quint16>> specificEndpoints;
    for (const ListenerConfig& listener : listeners) {
        const BoundAddress address = boundAddress(listener.address);
        if (address.isIpv4 && address.isWildcard()) {
            if (ipv4WildcardPorts.contains(listener.port))
                return fail();
            ipv4WildcardPorts.insert(listener.port);
        } else if (address.isWildcard()) {
            if (ipv6WildcardPorts.contains(listener.port))
                return fail();
            if (!ipv6Only && ipv4WildcardPorts.contains(listener.port))
                return fail();
            ipv6WildcardPorts.insert(listener.port);
            if (!ipv6Only)
                ipv4WildcardPorts.insert(listener.port);
        } else {
            specificEndpoints.append({ address, listener.port });
        }
    }

    for (int index = 0; index < specificEndpoints.size(); ++index) {
        const QPair<BoundAddress, quint16>& endpoint = specificEndpoints.at(index);
        const QSet<quint16>& wildcardPorts
            = endpoint.first.isIpv4 ? ipv4WildcardPorts : ipv6WildcardPorts;
        if (wildcardPorts.contains(endpoint.second))
            return fail();
        for (int later = index + 1; later < specificEndpoints.size(); ++later) {
            if (specificEndpoints.at(later) == endpoint)
                return fail();
        }
    }
    return true;
}

} // namespace Vorn::Server
