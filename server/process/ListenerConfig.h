#pragma once

#include "ConfigFileKeyTable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Vorn::Server {

// The values of one "Listener." group of the configuration file. Texts are kept exactly as
// written: address in its textual form, format and algorithm names in their case. Each field is
// named after its key; its type, default and integer rule are its row of listenerConfigKeys().
struct ListenerConfig
{
    // Every field at its key's default.
    ListenerConfig();

    QString address;
    quint16 port;
    QString certificate;
    QString certificateEncodingFormat;
    QString privateKey;
    QString privateKeyAlgorithm;
    QString privateKeyEncodingFormat;
    bool addDefaultCaCerts;
    bool twoWaySSL;
    QStringList caCertificates;
    QStringList ciphers;
    QStringList ellipticCurves;
    QString dhParametersFile;
    QString tlsProtocol;
    bool acceptNewerTlsProtocols;
    qint32 maxRequestSizeInBytes;
    qint32 connectionTimeoutInSecs;
    qint32 sslHandshakeTimeoutInSecs;
    qint32 requestTimeoutInSecs;
    qint32 remoteObjectConnectionTimeoutInSecs;
    qint32 vornHandshakeTimeoutInSecs;
    qint32 proxyProtocolTimeoutInSecs;
    qint32 websocketHandshakeTimeoutInSecs;
    QString proxyAddressHeader;
    QString proxyPortHeader;
    QString proxiedAddressHeader;
    QString proxiedPortHeader;
    bool enableProxyProtocol;
    qint32 maxConnections;
    bool compress;
    qint32 compressMinSizeInBytes;
    qint32 maxRemoteObjectsPerConnection;
    qint32 maxRemoteSignalSlotConnectionsPerRemoteObject;
};

// One row per listener key, in the order of registration (and of the integer checks).
const ConfigFileKeyTable::Table<ListenerConfig>& listenerConfigKeys();

// A listener with both a certificate and a private key serves TLS; any other serves plain TCP.
bool servesTls(const ListenerConfig& listener);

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
