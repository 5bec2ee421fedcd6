/*
 * Gives access to a connection's addresses and TLS details from a shared record, and lets the
 * connection be aborted from any thread. The getters read the record and never touch the socket.
 * Only abort() uses the socket, under the mutex that guards its pointer.
 */
#include "SocketConnectionInformation.h"

#include <QThread>

namespace Vorn {

// The record must not be null, as the methods that use it do so without a check.
SocketConnectionInformation::SocketConnectionInformation(
    const QVariant& argument, QSharedDataPointer<ConnectionInformationData> data)
    : m_argument(argument)
    , d(std::move(data))
{ }

SocketConnectionInformation::~SocketConnectionInformation() = default;

QVariant SocketConnectionInformation::argument() const
{
    return m_argument;
}

void SocketConnectionInformation::abort()
{
    // The record is shared by every object of the connection, so it is only read here.
    GuardedSocket& guarded = *d.constData()->socket;
    QMutexLocker locker(&guarded.mutex);
    QTcpSocket* socket = guarded.socket;
    // A null pointer means the socket is already gone, and there is nothing left to abort.
    if (!socket)
        return;
    if (socket->thread() == QThread::currentThread()) {
        // abort() can emit disconnected() before it returns, and a receiver that needs this mutex
        // would then block on its own thread.
        locker.unlock();
        socket->abort();
        return;
    }
    // A socket is used only in its own thread. Posted while the lock keeps it alive; should it
    // be destroyed before the call runs, the call goes with it.
    QMetaObject::invokeMethod(
        socket, [socket] { socket->abort(); }, Qt::QueuedConnection);
}

bool SocketConnectionInformation::proxyProtocolEnabled() const
{
    // In a const method d-> reads the shared record as it is; in a non-const one it would detach
    // and copy it, which is why abort() goes through constData().
    return d->addresses.proxyProtocolEnabled();
}

QString SocketConnectionInformation::localIp() const
{
    return d->addresses.localIp();
}

quint16 SocketConnectionInformation::localPort() const
{
    return d->addresses.localPort();
}

QString SocketConnectionInformation::peerIp() const
{
    return d->addresses.peerIp();
}

quint16 SocketConnectionInformation::peerPort() const
{
    return d->addresses.peerPort();
}

QString SocketConnectionInformation::proxyIp() const
{
    return d->addresses.proxyIp();
}

quint16 SocketConnectionInformation::proxyPort() const
{
    return d->addresses.proxyPort();
}

QString SocketConnectionInformation::proxiedIp() const
{
    return d->addresses.proxiedIp();
}

quint16 SocketConnectionInformation::proxiedPort() const
{
    return d->addresses.proxiedPort();
}

bool SocketConnectionInformation::isEncrypted() const
{
    // The recorded flag is returned, so the answer needs neither the socket nor its mutex.
    return d->isEncrypted;
}

QSslConfiguration SocketConnectionInformation::sslConfiguration() const
{
    return d->sslConfiguration;
}

QSslCipher SocketConnectionInformation::sessionCipher() const
{
    return d->sessionCipher;
}

QSsl::SslProtocol SocketConnectionInformation::sessionProtocol() const
{
    return d->sessionProtocol;
}

QSslCertificate SocketConnectionInformation::localCertificate() const
{
    return d->localCertificate;
}

QList<QSslCertificate> SocketConnectionInformation::localCertificateChain() const
{
    // QList is implicitly shared, so returning it by value copies no certificates until the caller
    // changes the list.
    return d->localCertificateChain;
}

QSslCertificate SocketConnectionInformation::peerCertificate() const
{
    return d->peerCertificate;
}

QList<QSslCertificate> SocketConnectionInformation::peerCertificateChain() const
{
    return d->peerCertificateChain;
}

} // namespace Vorn
