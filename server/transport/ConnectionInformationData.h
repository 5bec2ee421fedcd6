#pragma once

#include <QList>
#include <QMutex>
#include <QSharedData>
#include <QSharedPointer>
#include <QSsl>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QString>
#include <QTcpSocket>
#include <QtGlobal>

namespace Vorn {

// A socket that other threads may ask to abort: its destruction, in its own thread, clears the
// pointer under the lock, so whoever holds the lock sees a live socket or none.
struct GuardedSocket
{
    QMutex mutex;
    QTcpSocket* socket = nullptr;
};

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
    // The TCP or TLS socket under the WebSocket, reachable from any thread; null once that
    // socket is destroyed.
    QSharedPointer<GuardedSocket> socket;
};

} // namespace Vorn
