/*
 * Presents one connection to an object through the ConnectionInformation interface: the argument,
 * the addresses and the TLS details. Both members are const, so an instance keeps the argument and
 * the snapshot pointer it was built with.
 */
#pragma once

#include "ConnectionInformation.h"
#include "ConnectionInformationData.h"

#include <QSharedDataPointer>
#include <QVariant>

namespace Vorn {

// The server's handle on the connection an object serves: the client's constructor argument and
// the shared snapshot of the connection. It may outlive the connection.
class SocketConnectionInformation : public ConnectionInformation
{
public:
    // The pointer is passed by value, which shares the snapshot through its reference count and
    // does not copy it.
    SocketConnectionInformation(const QVariant& argument,
                                QSharedDataPointer<ConnectionInformationData> data);
    ~SocketConnectionInformation() override;

    QVariant argument() const override;
    void abort() override;
    bool proxyProtocolEnabled() const override;
    QString localIp() const override;
    quint16 localPort() const override;
    QString peerIp() const override;
    quint16 peerPort() const override;
    QString proxyIp() const override;
    quint16 proxyPort() const override;
    QString proxiedIp() const override;
    quint16 proxiedPort() const override;
    bool isEncrypted() const override;
    QSslConfiguration sslConfiguration() const override;
    QSslCipher sessionCipher() const override;
    QSsl::SslProtocol sessionProtocol() const override;
    QSslCertificate localCertificate() const override;
    QList<QSslCertificate> localCertificateChain() const override;
    QSslCertificate peerCertificate() const override;
    QList<QSslCertificate> peerCertificateChain() const override;

private:
    const QVariant m_argument;
    // Being const, the pointer gives out only const access, so using it never detaches and copies
    // the shared data, not even from the non-const abort().
    const QSharedDataPointer<ConnectionInformationData> d;
};

} // namespace Vorn
