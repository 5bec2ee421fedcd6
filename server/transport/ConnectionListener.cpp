#include "ConnectionListener.h"

#include "CloseDescriptor.h"
#include "HttpConnection.h"
#include "ServerConnection.h"
#include "SocketErrorDescription.h"
#include "WebSocketConnection.h"

#include <QEvent>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>

#include <sys/socket.h>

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
    if (!m_acceptNotifier)
        takeOverAccepting();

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
    resumeAccepting();
    // Paused before the first accept: the engine must not accept again, with the error it keeps.
    if (!m_acceptNotifier)
        takeOverAccepting();
}

// QTcpServer's socket engine keeps the first error it meets and reports that one ever after. The
// first is nearly always the "try again" that ends a round of accepts, so a later "too many open
// files" reads as that harmless error: QTcpServer then neither pauses nor reports it, and the
// connections waiting in the queue wake the thread again and again for as long as descriptors
// stay used up. So the listener takes the events of the engine's read notifier and accepts by
// itself; the engine keeps the descriptor, its state and the notifier, which pausing and
// resuming switch off and on. Once the round of accepts in which the listener takes over has
// ended, the engine is never asked to accept again.
void ConnectionListener::takeOverAccepting()
{
    const qintptr descriptor = socketDescriptor();
    if (descriptor < 0 || descriptor == m_descriptorWithoutAcceptNotifier)
        return;
    const QObjectList children = this->children();
    for (QObject* engine : children) {
        if (!engine->inherits("QAbstractSocketEngine"))
            continue;
        const QList<QSocketNotifier*> notifiers
            = engine->findChildren<QSocketNotifier*>(QString(), Qt::FindDirectChildrenOnly);
        for (QSocketNotifier* notifier : notifiers) {
            if (notifier->socket() == descriptor && notifier->type() == QSocketNotifier::Read) {
                m_acceptNotifier = notifier;
                notifier->installEventFilter(this);
                return;
            }
        }
    }
    // QTcpServer goes on accepting by itself; the search is not repeated for every connection.
    m_descriptorWithoutAcceptNotifier = descriptor;
}

bool ConnectionListener::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_acceptNotifier && event->type() == QEvent::SockAct) {
        acceptPendingConnections();
        return true;
    }
    return QTcpServer::eventFilter(watched, event);
}

void ConnectionListener::acceptPendingConnections()
{
    // Until the queue is empty, as QTcpServer does; a pause from an error ends the round too.
    while (isListening() && m_acceptNotifier && m_acceptNotifier->isEnabled()) {
        const int descriptor = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            incomingConnection(descriptor);
            continue;
        }
        switch (errno) {
        case EAGAIN:
            return;
        // The connection at the head of the queue is gone already; Linux hands on its network
        // errors here. The next one may be fine.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENETUNREACH:
        case ENONET:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENOPROTOOPT:
        case EOPNOTSUPP:
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            emit acceptError(QAbstractSocket::SocketResourceError);
            return;
        default:
            emit acceptError(QAbstractSocket::UnknownSocketError);
            return;
        }
    }
}

} // namespace Vorn::Server
