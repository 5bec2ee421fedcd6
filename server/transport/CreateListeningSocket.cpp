#include "CreateListeningSocket.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QThread>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Vorn::Server {

namespace {

constexpr int bindRetryIntervalInMs = 100;
constexpr int bindDeadlineInMs = 5000;
constexpr int listenBacklog = 128;

// Returns the address family; the address is in network byte order.
int fillSocketAddress(const QString& text, const QHostAddress& address, quint16 port,
                      sockaddr_storage& socketAddress)
{
    std::memset(&socketAddress, 0, sizeof(socketAddress));
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    // A '.' means IPv4, or IPv4-mapped IPv6 bound with its IPv4 value. Other IPv6 texts with a
    // dotted tail have no IPv4 value and are bound as the IPv6 address they name rather than
    // as 0.0.0.0.
    if (text.contains(QLatin1Char('.')) && isIpv4) {
        auto* ipv4Address = reinterpret_cast<sockaddr_in*>(&socketAddress);
        ipv4Address->sin_family = AF_INET;
        ipv4Address->sin_port = htons(port);
        ipv4Address->sin_addr.s_addr = htonl(ipv4);
        return AF_INET;
    }
    auto* ipv6Address = reinterpret_cast<sockaddr_in6*>(&socketAddress);
    ipv6Address->sin6_family = AF_INET6;
    ipv6Address->sin6_port = htons(port);
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    std::memcpy(&ipv6Address->sin6_addr, ipv6.c, sizeof(ipv6.c));
    return AF_INET6;
}

} // namespace

int createListeningSocket(const QString& address, quint16 port)
{
    const QHostAddress hostAddress(address);
    if (port == 0 || hostAddress.isNull())
        qFatal("Failed to create listening socket. Invalid address/port.");

    sockaddr_storage socketAddress;
    static_assert(sizeof(socketAddress) == 128, "the socket address is bound with 128 bytes");
    const int family = fillSocketAddress(address, hostAddress, port, socketAddress);

    const int descriptor = ::socket(family, SOCK_STREAM, 0);
    if (descriptor < 0)
        qFatal("Failed to create listening socket.");

    const int enable = 1;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &enable, sizeof(enable)) != 0)
        qFatal("Failed to set SO_REUSEPORT option on socket.");

    // A port still held by a closing socket frees up shortly; wait for it rather than fail.
    const QDeadlineTimer deadline(bindDeadlineInMs);
    while (
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof(socketAddress))
        != 0) {
        if (deadline.hasExpired())
            qFatal("Failed to bind receive socket");
        QThread::msleep(bindRetryIntervalInMs);
    }

    if (::listen(descriptor, listenBacklog) != 0)
        qFatal("Failed to make socket listen for connections.");

    qDebug("%s", qUtf8Printable(QStringLiteral("Created listening socket %1.").arg(descriptor)));
    return descriptor;
}

} // namespace Vorn::Server
