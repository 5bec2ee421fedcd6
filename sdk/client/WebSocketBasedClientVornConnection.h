#pragma once

#include "ErrorInfo.h"

#include <QNetworkProxy>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace Vorn {
class IQObjectEndpointFactory;
}

namespace Vorn::Client {

class RemoteObjectInternal;

// The client end of one WebSocket connection to a server: the client-role courier, the message
// broker and the endpoint factory, and one remote-object internal per remote object made on it.
// It gives itself up (finishes) when its endpoint factory fails or ends, when one of its remote
// objects reports an error other than a dropped connection, or when its last remote object is
// gone. It never reconnects.
class WebSocketBasedClientVornConnection : public QObject
{
    Q_OBJECT

public:
    // The URL has the scheme vorn or vorns, a host and a port.
    WebSocketBasedClientVornConnection(const QUrl& url, const QSslConfiguration& sslConfiguration,
                                       const QNetworkProxy& proxy);
    ~WebSocketBasedClientVornConnection() override;

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool isFinished() const { return !m_endpointFactory; }

    // A new remote-object internal on this connection; null once the connection has finished.
    // The internal belongs to the caller.
    RemoteObjectInternal* createRemoteObjectInternal(const char* className,
                                                     const QVariant& argument, const QUrl& url);

    // Gives the connection up; later calls do nothing more.
    void finish();

signals:
    void finished();

private slots:
    void onRemoteObjectInternalError(Vorn::ErrorInfo errorInfo);
    void onRemoteObjectInternalDisconnected();
    void onRemoteObjectInternalDestroyed(QObject* object);

private:
    void detachInternal(QObject* internal);

    IQObjectEndpointFactory* m_endpointFactory = nullptr;
    QSet<RemoteObjectInternal*> m_internals;
    QString m_host;
    quint16 m_port = 0;
};

} // namespace Vorn::Client
