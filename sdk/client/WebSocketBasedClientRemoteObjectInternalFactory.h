#pragma once

#include <QHash>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QString>
#include <QThreadStorage>
#include <QVariant>
#include <QVector>

namespace Vorn::Client {

class RemoteObjectInternal;
class WebSocketBasedClientVornConnection;
struct RemoteObjectUrlInfo;

// One shared connection of a thread and what it was made for.
struct SharedConnectionEntry
{
    QString host; // lower case
    quint16 port = 0;
    bool encrypted = false;
    QSslConfiguration sslConfiguration;
    QNetworkProxy proxy;
    // The only strong reference to the connection.
    QSharedPointer<WebSocketBasedClientVornConnection> connection;
};

// The table of one thread's shared connections: remote objects of the thread that name the same
// scheme, host, port, TLS configuration and proxy share one connection, unless one asks for a
// connection of its own. Created on first use in a thread and deleted when the thread ends;
// remote objects of different threads never share a connection.
class WebSocketBasedClientRemoteObjectInternalFactory : public QObject
{
    Q_OBJECT

public:
    WebSocketBasedClientRemoteObjectInternalFactory();
    ~WebSocketBasedClientRemoteObjectInternalFactory() override;

    // Process-wide; each thread's value is deleted when that thread ends.
    static QThreadStorage<WebSocketBasedClientRemoteObjectInternalFactory*>&
    remoteObjectInternalFactoryStorage();
    // The calling thread's table, created when the thread has none yet.
    static WebSocketBasedClientRemoteObjectInternalFactory* localInstance();

    // Null when the chosen connection has already finished.
    RemoteObjectInternal*
    createRemoteObjectInternal(const char* className, const RemoteObjectUrlInfo& urlInfo,
                               const QVariant& argument, const QSslConfiguration& sslConfiguration,
                               const QNetworkProxy& proxy, bool ownConnection);

private slots:
    void onConnectionFinished();

private:
    RemoteObjectInternal* createOnOwnConnection(const char* className,
                                                const RemoteObjectUrlInfo& urlInfo,
                                                const QVariant& argument,
                                                const QSslConfiguration& sslConfiguration,
                                                const QNetworkProxy& proxy);
    RemoteObjectInternal* remember(RemoteObjectInternal* internal);
    void releaseRemainingInternals();

    QHash<QPair<QString, quint16>, QVector<SharedConnectionEntry>> m_connections;
    // Every internal made in this thread, own connections included, so that those whose remote
    // objects outlive the thread can still be let go while the thread can run their teardown.
    // May hold entries already released; they are dropped once it reaches m_sweepSize.
    QVector<QPointer<RemoteObjectInternal>> m_internals;
    static constexpr int minimumSweepSize = 64;
    int m_sweepSize = minimumSweepSize;
};

} // namespace Vorn::Client
