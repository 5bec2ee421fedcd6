#include "WebSocketBasedClientRemoteObjectInternalFactory.h"

#include "RemoteObjectInternal.h"
#include "RemoteObjectUrlInfo.h"
#include "WebSocketBasedClientVornConnection.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <utility>

namespace Vorn::Client {

namespace {

// The deepest chain of deferred deletions that releasing a connection starts: internal,
// connection, endpoint factory, messengers and ping timer, socket.
constexpr int deferredDeletionRounds = 8;

// Runs the deferred deletions that are due in this thread. Only called while the thread ends,
// when no event loop will run them any more: without this, the connections would neither be
// closed nor freed.
void runDeferredDeletions()
{
    if (!QCoreApplication::instance())
        return;
    for (int round = 0; round < deferredDeletionRounds; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void deleteConnectionLater(WebSocketBasedClientVornConnection* connection)
{
    connection->deleteLater();
}

} // namespace

WebSocketBasedClientRemoteObjectInternalFactory::WebSocketBasedClientRemoteObjectInternalFactory()
    = default;

WebSocketBasedClientRemoteObjectInternalFactory::~WebSocketBasedClientRemoteObjectInternalFactory()
{
    // Remote objects deleted during the thread's last pass have their internals, and finished
    // connections themselves, still waiting for deletion; once the internals are gone their
    // connections finish as usual.
    runDeferredDeletions();
    releaseRemainingInternals();

    for (const QVector<SharedConnectionEntry>& entries : qAsConst(m_connections)) {
        for (const SharedConnectionEntry& entry : entries)
            disconnect(entry.connection.data(), nullptr, this, nullptr);
    }
    // Releasing an entry runs the connection's destructor, which finishes it.
    std::exchange(m_connections, {});
    runDeferredDeletions();
}

void WebSocketBasedClientRemoteObjectInternalFactory::releaseRemainingInternals()
{
    // A remote object that outlives its thread is deleted from another thread, where the
    // deferred deletion of its internal would never run: its internal, endpoint and messenger
    // would be lost. Let them go now, while this thread can still run their teardown; the remote
    // object then finds no internal. Not while the application itself goes away, when no event
    // is delivered any more.
    if (!QCoreApplication::instance())
        return;
    const QVector<QPointer<RemoteObjectInternal>> internals = std::exchange(m_internals, {});
    for (const QPointer<RemoteObjectInternal>& internal : internals)
        delete internal.data();
    runDeferredDeletions();
}

RemoteObjectInternal*
WebSocketBasedClientRemoteObjectInternalFactory::remember(RemoteObjectInternal* internal)
{
    if (!internal)
        return nullptr;
    // Dropping the released entries on every call would cost time in proportion to the live
    // ones, for a thread that holds thousands of remote objects; dropping them once the list has
    // doubled keeps the cost per call constant on average.
    if (m_internals.size() >= m_sweepSize) {
        m_internals.erase(std::remove_if(m_internals.begin(), m_internals.end(),
                                         [](const QPointer<RemoteObjectInternal>& known) {
                                             return known.isNull();
                                         }),
                          m_internals.end());
        m_sweepSize = qMax(minimumSweepSize, 2 * m_internals.size());
    }
    m_internals.append(internal);
    return internal;
}

QThreadStorage<WebSocketBasedClientRemoteObjectInternalFactory*>&
WebSocketBasedClientRemoteObjectInternalFactory::remoteObjectInternalFactoryStorage()
{
    try {
        static QThreadStorage<WebSocketBasedClientRemoteObjectInternalFactory*> storage;
        return storage;
    } catch (...) {
        qFatal("Static variable threw an exception on its constructor.");
    }
}

WebSocketBasedClientRemoteObjectInternalFactory*
WebSocketBasedClientRemoteObjectInternalFactory::localInstance()
{
    QThreadStorage<WebSocketBasedClientRemoteObjectInternalFactory*>& storage
        = remoteObjectInternalFactoryStorage();
    if (!storage.hasLocalData())
        storage.setLocalData(new WebSocketBasedClientRemoteObjectInternalFactory);
    return storage.localData();
}

RemoteObjectInternal* WebSocketBasedClientRemoteObjectInternalFactory::createRemoteObjectInternal(
    const char* className, const RemoteObjectUrlInfo& urlInfo, const QVariant& argument,
    const QSslConfiguration& sslConfiguration, const QNetworkProxy& proxy, bool ownConnection)
{
    if (ownConnection)
        return remember(
            createOnOwnConnection(className, urlInfo, argument, sslConfiguration, proxy));

    QVector<SharedConnectionEntry>& entries = m_connections[qMakePair(urlInfo.host, urlInfo.port)];
    for (const SharedConnectionEntry& entry : qAsConst(entries)) {
        if (entry.host == urlInfo.host && entry.port == urlInfo.port
            && entry.encrypted == urlInfo.encrypted && entry.sslConfiguration == sslConfiguration
            && entry.proxy == proxy)
            return remember(
                entry.connection->createRemoteObjectInternal(className, argument, urlInfo.url));
    }

    // Released through deleteLater: the table lets a connection go within the connection's own
    // finished(), which may itself run within a signal of the connection's stack.
    QSharedPointer<WebSocketBasedClientVornConnection> connection(
        new WebSocketBasedClientVornConnection(urlInfo.url, sslConfiguration, proxy),
        &deleteConnectionLater);
    // A connection whose socket failed at once is of no use to anyone.
    if (connection->isFinished())
        return nullptr;

    entries.append(SharedConnectionEntry { urlInfo.host, urlInfo.port, urlInfo.encrypted,
                                           sslConfiguration, proxy, connection });
    connect(connection.data(), &WebSocketBasedClientVornConnection::finished, this,
            &WebSocketBasedClientRemoteObjectInternalFactory::onConnectionFinished);
    return remember(connection->createRemoteObjectInternal(className, argument, urlInfo.url));
}

RemoteObjectInternal* WebSocketBasedClientRemoteObjectInternalFactory::createOnOwnConnection(
    const char* className, const RemoteObjectUrlInfo& urlInfo, const QVariant& argument,
    const QSslConfiguration& sslConfiguration, const QNetworkProxy& proxy)
{
    auto* connection = new WebSocketBasedClientVornConnection(urlInfo.url, sslConfiguration, proxy);
    if (connection->isFinished()) {
        delete connection;
        return nullptr;
    }
    connect(connection, &WebSocketBasedClientVornConnection::finished, connection,
            &QObject::deleteLater);
    return connection->createRemoteObjectInternal(className, argument, urlInfo.url);
}

void WebSocketBasedClientRemoteObjectInternalFactory::onConnectionFinished()
{
    auto* connection = qobject_cast<WebSocketBasedClientVornConnection*>(sender());
    if (!connection)
        return;
    const auto listIt = m_connections.find(qMakePair(connection->host(), connection->port()));
    if (listIt == m_connections.end())
        return;
    QVector<SharedConnectionEntry>& entries = *listIt;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->connection.data() == connection) {
            disconnect(connection, nullptr, this, nullptr);
            entries.erase(it);
            return;
        }
    }
}

} // namespace Vorn::Client
