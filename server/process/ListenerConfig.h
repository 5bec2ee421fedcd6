#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Vorn::Server {

class ConfigFileParser;

// The values of one "Listener." group of the configuration file. Texts are kept exactly as
// written: address in its textual form, format and algorithm names in their case.
struct ListenerConfig
{
    QString address;
    quint16 port = 0;
    QString certificate;
    QString certificateEncodingFormat = QStringLiteral("PEM");
    QString privateKey;
    QString privateKeyAlgorithm = QStringLiteral("RSA");
    QString privateKeyEncodingFormat = QStringLiteral("PEM");
    // Client certificates are verified only against the CAs the operator names: the system store
    // is trusted only when the group says so.
    bool addDefaultCaCerts = false;
    bool twoWaySSL = false;
    QStringList caCertificates;
    QStringList ciphers;
    QStringList ellipticCurves;
    QString dhParametersFile;
    QString tlsProtocol = QStringLiteral("1.2");
    bool acceptNewerTlsProtocols = true;
    qint32 maxRequestSizeInBytes = 8192;
    qint32 connectionTimeoutInSecs = -1;
    qint32 sslHandshakeTimeoutInSecs = 20;
    qint32 requestTimeoutInSecs = 30;
    qint32 remoteObjectConnectionTimeoutInSecs = 20;
    qint32 vornHandshakeTimeoutInSecs = 20;
    qint32 proxyProtocolTimeoutInSecs = 20;
    qint32 websocketHandshakeTimeoutInSecs = 20;
    QString proxyAddressHeader;
    QString proxyPortHeader;
    QString proxiedAddressHeader;
    QString proxiedPortHeader;
    bool enableProxyProtocol = false;
    qint32 maxConnections = -1;
    bool compress = false;
    qint32 compressMinSizeInBytes = 1200;
    qint32 maxRemoteObjectsPerConnection = 256;
    qint32 maxRemoteSignalSlotConnectionsPerRemoteObject = 64;
};

// Registers the listener keys under the given group, in their fixed order.
void addListenerConfigKeys(const QByteArray& group, ConfigFileParser& parser);

// The defaults, overridden by every key the group holds. The parser must have read its keys.
ListenerConfig readListenerConfig(const QByteArray& group, const ConfigFileParser& parser);

// Runs the per-listener checks on each record in order, then the rules for the combination of
// addresses and ports (in the stack mode of this machine). On false, error holds the sentence
// (without the file prefix).
bool validateListenerConfigs(const QList<ListenerConfig>& listeners, QString& error);

// True when /proc/sys/net/ipv6/bindv6only holds 1: an IPv6 wildcard socket then leaves the
// IPv4 ports free. Anything else, a missing file included, means dual-stack.
bool isIpv6OnlyStack();

// The rules for the combination of addresses and ports of all listeners, in the given stack
// mode. On false, error holds the sentence.
bool validateListenerEndpoints(const QList<ListenerConfig>& listeners, bool ipv6Only,
                               QString& error);

} // namespace Vorn::Server
