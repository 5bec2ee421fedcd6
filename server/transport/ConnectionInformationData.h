#pragma once

#include "ConnectionInfo.h"

#include <QList>
#include <QMutex>
#include <QSharedData>
#include <QSharedPointer>
#include <QSsl>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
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
    // The connection's addresses with the proxy headers applied.
    ConnectionInfo addresses;
    // The TCP or TLS socket under the WebSocket, reachable from any thread; null once that
    // socket is destroyed.
    QSharedPointer<GuardedSocket> socket;
};

} // namespace Vorn
