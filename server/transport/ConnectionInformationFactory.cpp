/*
 * Takes a snapshot of a connection's addresses, socket and TLS state in the constructor and passes
 * it to each information object that create() makes. The TLS values are read only once, so later
 * changes on the socket do not show in the snapshot; only the guarded socket pointer changes, when
 * the socket is destroyed.
 */
#include "ConnectionInformationFactory.h"

#include "SocketConnectionInformation.h"

#include <QSslSocket>

namespace Vorn {

namespace {

// Each default TLS value allocates a private part of its own; a plain connection, whose TLS values
// all stay at their defaults, copies them from this one set and so shares those parts.
const ConnectionInformationData& defaultConnectionInformationData()
{
    static const ConnectionInformationData defaults;
    return defaults;
}

} // namespace

ConnectionInformationFactory::ConnectionInformationFactory(
    QTcpSocket* rawSocket, const Vorn::ConnectionInfo& connectionInfo)
{
    // Copying QSharedData starts a fresh reference count, so this copy has a lifetime independent
    // of the static defaults.
    auto* data = new ConnectionInformationData(defaultConnectionInformationData());

    data->addresses = connectionInfo;

    data->socket = QSharedPointer<GuardedSocket>::create();
    data->socket->socket = rawSocket;
    if (rawSocket) {
        // A weak reference, so that the connection to the socket does not keep the guard alive
        // once its other owners are gone.
        const QWeakPointer<GuardedSocket> guarded = data->socket;
        QObject::connect(rawSocket, &QObject::destroyed, [guarded] {
            if (const QSharedPointer<GuardedSocket> socket = guarded.toStrongRef()) {
                QMutexLocker locker(&socket->mutex);
                socket->socket = nullptr;
            }
        });
    }

    // The cast gives null for a plain socket and for a null rawSocket; both keep the defaults,
    // with isEncrypted false.
    if (auto* sslSocket = qobject_cast<QSslSocket*>(rawSocket)) {
        data->isEncrypted = true;
        data->sslConfiguration = sslSocket->sslConfiguration();
        data->sessionCipher = sslSocket->sessionCipher();
        data->sessionProtocol = sslSocket->sessionProtocol();
        data->localCertificate = sslSocket->localCertificate();
        data->localCertificateChain = sslSocket->localCertificateChain();
        data->peerCertificate = sslSocket->peerCertificate();
        data->peerCertificateChain = sslSocket->peerCertificateChain();
    }

    d = QSharedDataPointer<ConnectionInformationData>(data);
}

ConnectionInformationFactory::~ConnectionInformationFactory() = default;

QSharedPointer<Vorn::ConnectionInformation>
ConnectionInformationFactory::create(const QVariant& argument)
{
    return QSharedPointer<Vorn::ConnectionInformation>(
        new SocketConnectionInformation(argument, d));
}

} // namespace Vorn
