#pragma once

#include <QList>
#include <QPointer>
#include <QSharedData>
#include <QSsl>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QString>
#include <QTcpSocket>
#include <QtGlobal>

namespace Vorn {

// The snapshot of one connection behind every information object handed out for it. Built once
// when the connection is handed to its handler and never written afterwards.
class ConnectionInformationData : public QSharedData
{
public:
    QSslConfiguration sslConfiguration;
    bool isEncrypted = false;
    QSslCipher sessionCipher;
    QSsl::SslProtocol sessionProtocol = QSsl::AnyProtocol;
    QSslCertificate localCertificate;
    QList<QSslCertificate> localCertificateChain;
    QSslCertificate peerCertificate;
    QList<QSslCertificate> peerCertificateChain;
    bool proxyProtocolEnabled = false;
    QString localIp;
    quint16 localPort = 0;
    QString peerIp;
    quint16 peerPort = 0;
    QString proxyIp;
    quint16 proxyPort = 0;
    QString proxiedIp;
    quint16 proxiedPort = 0;
    // The TCP or TLS socket under the WebSocket; reads null once that socket is destroyed.
    QPointer<QTcpSocket> socket;
};

} // namespace Vorn
