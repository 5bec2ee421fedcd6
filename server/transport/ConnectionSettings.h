#pragma once

#include <QSslConfiguration>
#include <QString>

namespace Vorn::Server {

// What every accepted socket of one listener copies: TLS, proxy header names, time limits in
// seconds and size and count limits. A plain value; its strings and TLS configuration are
// implicitly shared, so copies are cheap.
struct ConnectionSettings
{
    // true: every accepted socket completes a TLS handshake with sslConfiguration first; false:
    // plain TCP, and sslConfiguration is not used.
    bool tlsEnabled = false;
    QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
    // Header names the proxy fills; an empty name is not read.
    QString proxyAddressHeader;
    QString proxyPortHeader;
    QString proxiedAddressHeader;
    QString proxiedPortHeader;
    // Only recorded in each connection's information; no PROXY-protocol header is read.
    bool enableProxyProtocol = false;
    // Live accepted sockets per listener; below 1 means no limit.
    int maxConnections = -1;
    // Tested for 0 when a connection is created; drives no timer.
    int proxyProtocolTimeoutInSecs = 20;
    int sslHandshakeTimeoutInSecs = 20;
    int websocketHandshakeTimeoutInSecs = 20;
    // Carried along but read nowhere: the copy in VornConnectionSettings is the one that acts.
    int vornHandshakeTimeoutInSecs = 20;
    // -1 means no limit.
    int requestTimeoutInSecs = 30;
    // Idle time between WebSocket messages; below 1 means no idle limit.
    int connectionTimeoutInSecs = -1;
    // Read as an unsigned 32-bit value, so -1 acts as 4294967295 bytes.
    int maxRequestSizeInBytes = 8192;
};

} // namespace Vorn::Server
