#pragma once

#include "VornServerSdkExport.h"

#include <QList>
#include <QSsl>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QString>
#include <QVariant>
#include <QtGlobal>

namespace Vorn {

// What an object created for a client learns about the connection it serves. Object libraries
// are compiled against this declaration and call through its virtual slots, so the order of the
// operations must never change. Apart from argument(), every value is a snapshot taken when the
// connection was accepted; a handle stays usable after its connection has ended.
class VORN_SDK_EXPORT ConnectionInformation
{
public:
    virtual ~ConnectionInformation();

    // The constructor argument of the instantiation request; invalid when the client sent none.
    virtual QVariant argument() const = 0;
    // Drops the connection at once, without a close frame; does nothing once it is gone.
    virtual void abort() = 0;
    virtual bool proxyProtocolEnabled() const = 0;
    virtual QString localIp() const = 0;
    virtual quint16 localPort() const = 0;
    virtual QString peerIp() const = 0;
    virtual quint16 peerPort() const = 0;
    virtual QString proxyIp() const = 0;
    virtual quint16 proxyPort() const = 0;
    virtual QString proxiedIp() const = 0;
    virtual quint16 proxiedPort() const = 0;
    virtual bool isEncrypted() const = 0;
    virtual QSslConfiguration sslConfiguration() const = 0;
    virtual QSslCipher sessionCipher() const = 0;
    virtual QSsl::SslProtocol sessionProtocol() const = 0;
    virtual QSslCertificate localCertificate() const = 0;
    virtual QList<QSslCertificate> localCertificateChain() const = 0;
    virtual QSslCertificate peerCertificate() const = 0;
    virtual QList<QSslCertificate> peerCertificateChain() const = 0;
};

} // namespace Vorn
