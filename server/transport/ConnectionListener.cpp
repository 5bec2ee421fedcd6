#include "ConnectionListener.h"

#include "CloseDescriptor.h"
#include "HttpConnection.h"
#include "ServerConnection.h"
#include "SocketErrorDescription.h"
#include "WebSocketConnection.h"

#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>

namespace Vorn::Server {

namespace {

template<typename Connection> Connection* takeLast(std::vector<Connection*>& connections)
{
    if (connections.empty())
        return nullptr;
    Connection* connection = connections.back();
    connections.pop_back();
    return connection;
}

} // namespace

ConnectionListener::ConnectionListener(const ConnectionSettings& settings, QObject* parent)
    : QTcpServer(parent)
    , m_settings(settings)
{
    m_pendingHttpConnections.reserve(pendingCapacity);
    m_pendingWebSocketConnections.reserve(pendingCapacity);
    connect(this, &QTcpServer::acceptError, this, &ConnectionListener::on_error);
}

ConnectionListener::~ConnectionListener()
{
    for (HttpConnection* connection : m_pendingHttpConnections)
        connection->deleteLater();
    for (WebSocketConnection* connection : m_pendingWebSocketConnections)
        connection->deleteLater();
    m_pendingHttpConnections.clear();
    m_pendingWebSocketConnections.clear();
    close();
}

bool ConnectionListener::mustRefuseConnection() const
{
    const size_t pending = m_pendingHttpConnections.size() + m_pendingWebSocketConnections.size();
    if (pending > pendingCapacity - 1)
        return true;
    return m_settings.maxConnections >= 1 && m_liveConnections >= m_settings.maxConnections;
}

void ConnectionListener::incomingConnection(qintptr socketDescriptor)
{
    // The client sees its connection closed; nothing is logged.
    if (mustRefuseConnection()) {
        closeDescriptor(socketDescriptor);
        return;
    }

    auto* connection = new ServerConnection(socketDescriptor, m_settings);
    connection->setParent(this);

    QTcpSocket* socket = connection->socket();
    if (socket == nullptr || socket->state() != QAbstractSocket::ConnectedState) {
        connection->deleteLater();
        return;
    }

    ++m_liveConnections;
    // The socket outlives the accepted connection once it has become a WebSocket; the count
    // drops only when the socket itself disconnects.
    connect(socket, &QAbstractSocket::disconnected, this, [this] { --m_liveConnections; });
    connect(connection, &ServerConnection::newHttpConnection, this,
            &ConnectionListener::onHttpConnectionEstablished, Qt::DirectConnection);
    connect(connection, &ServerConnection::newWebSocketConnection, this,
            &ConnectionListener::onWebSocketConnectionEstablished, Qt::DirectConnection);
    connect(connection, &ServerConnection::failed, connection, &QObject::deleteLater);
}

void ConnectionListener::onWebSocketConnectionEstablished(WebSocketConnection* connection)
{
    if (QObject* acceptedConnection = sender())
        acceptedConnection->deleteLater();
    if (connection == nullptr)
        return;
    m_pendingWebSocketConnections.push_back(connection);
    // Lets the accepted connection finish its own slot before the instance takes the WebSocket,
    // and gives all upgrades of one turn of the event loop a single notification.
    if (!m_webSocketNotificationQueued) {
        m_webSocketNotificationQueued = true;
        QMetaObject::invokeMethod(this, "signalEstablishedWebSocketConnection",
                                  Qt::QueuedConnection);
    }
}

void ConnectionListener::onHttpConnectionEstablished(HttpConnection* connection)
{
    if (QObject* acceptedConnection = sender())
        acceptedConnection->deleteLater();
    if (connection == nullptr)
        return;
    m_pendingHttpConnections.push_back(connection);
    if (!m_httpNotificationQueued) {
        m_httpNotificationQueued = true;
        QMetaObject::invokeMethod(this, "signalEstablishedHttpConnection", Qt::QueuedConnection);
    }
}

WebSocketConnection* ConnectionListener::takeLastPendingWebSocketConnection()
{
    return takeLast(m_pendingWebSocketConnections);
}

HttpConnection* ConnectionListener::takeLastPendingHttpConnection()
{
    return takeLast(m_pendingHttpConnections);
}

int ConnectionListener::pendingWebSocketConnectionCount() const
{
    return static_cast<int>(m_pendingWebSocketConnections.size());
}

int ConnectionListener::pendingHttpConnectionCount() const
{
    return static_cast<int>(m_pendingHttpConnections.size());
}

void ConnectionListener::signalEstablishedHttpConnection()
{
    m_httpNotificationQueued = false;
    emit newHttpConnection();
}

void ConnectionListener::signalEstablishedWebSocketConnection()
{
    m_webSocketNotificationQueued = false;
    emit newWebSocketConnection();
}

void ConnectionListener::on_error(QAbstractSocket::SocketError socketError)
{
    // An error such as descriptor exhaustion persists: accepting again at once would only fail
    // again, busily and without end, so the listener rests for a while.
    pauseAccepting();
    qWarning("%s",
             qUtf8Printable(QStringLiteral("Failed to accept connection to client. %1")
                                .arg(socketErrorDescription(socketError))));
    QTimer::singleShot(acceptPauseInMs, this, &ConnectionListener::resumeAfterAcceptError);
}

void ConnectionListener::resumeAfterAcceptError()
{
    if (!isListening())
        return;
    // The socket engine keeps the first error it has seen and reports it again at the end of
    // every later round of accepts, which would pause the listener after each one. A fresh
    // engine on a copy of the descriptor starts clean; the kernel socket and the connections
    // waiting in its queue stay as they are. Without a descriptor to spare, the next accept
    // fails and the listener rests again.
    const int copy = ::fcntl(int(socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || !renewSocketEngine(copy))
        resumeAccepting();
}

bool ConnectionListener::renewSocketEngine(int descriptorCopy)
{
    const int maxPending = maxPendingConnections();
    close();
    setMaxPendingConnections(maxPending);
    if (setSocketDescriptor(descriptorCopy))
        return true;
    closeDescriptor(descriptorCopy);
    qCritical("Failed to resume accepting connections to clients.");
    return false;
}

} // namespace Vorn::Server
