/*
 * Joins a connection listener, which yields upgraded connections, to a handler manager, which
 * keeps a handler for each live one. A connection signal makes on_newConnection() empty the
 * listener's pending lists into the manager. stop() closes the listener first and then the
 * manager, whose droppedAllConnections signal completes the stop.
 */
#include "ServerInstance.h"

#include "ConnectionHandlerManager.h"
#include "ConnectionListener.h"
#include "HttpConnection.h"
#include "HttpConnectionHandler.h"
#include "WebSocketBasedVornConnectionHandler.h"
#include "WebSocketConnection.h"

#include <QTcpSocket>

namespace Vorn::Server {

ServerInstance::ServerInstance(const ListenerSettings& settings, QObject* parent)
    : QObject(parent)
    , m_listener(new ConnectionListener(settings.connectionSettings))
    , m_manager(new ConnectionHandlerManager)
    , m_settings(settings)
{
    // Both signals lead to one slot that ignores their arguments and empties both lists, so one
    // call can serve several connections.
    connect(m_listener, &ConnectionListener::newWebSocketConnection, this,
            &ServerInstance::on_newConnection);
    connect(m_listener, &ConnectionListener::newHttpConnection, this,
            &ServerInstance::on_newConnection);
    connect(m_manager, &ConnectionHandlerManager::droppedAllConnections, this,
            &ServerInstance::on_droppedAllConnections);
}

ServerInstance::~ServerInstance()
{
    m_manager->deleteLater();
    m_manager = nullptr;
    // The listener is already gone if stop() has run; the manager stays until here.
    if (m_listener != nullptr) {
        m_listener->deleteLater();
        m_listener = nullptr;
    }
}

bool ServerInstance::takeListeningSocket(qintptr socketDescriptor)
{
    if (socketDescriptor < 0 || !m_listener->setSocketDescriptor(socketDescriptor)) {
        m_state = FailedToListen;
        return false;
    }
    m_state = Listening;
    return true;
}

void ServerInstance::stop()
{
    if (m_state != Listening)
        return;
    // Set before the manager is told to stop, because on_droppedAllConnections() ignores a report
    // that arrives in any other state.
    m_state = Stopping;
    m_listener->close();
    disconnect(m_listener, nullptr, this, nullptr);
    m_listener->deleteLater();
    m_listener = nullptr;
    m_manager->stop();
}

void ServerInstance::on_newConnection()
{
    if (m_state != Listening)
        return;

    // Newest first.
    while (WebSocketConnection* connection = m_listener->takeLastPendingWebSocketConnection()) {
        // The peer may have closed while the connection was pending; it then gets no handler and
        // is deleted here.
        if (connection->rawSocket() != nullptr
            && connection->rawSocket()->state() == QAbstractSocket::ConnectedState) {
            m_manager->addConnectionHandler(new WebSocketBasedVornConnectionHandler(
                m_settings.repository, connection, m_settings.vornConnectionSettings));
        } else {
            connection->deleteLater();
        }
    }

    while (HttpConnection* connection = m_listener->takeLastPendingHttpConnection()) {
        if (connection->socket() != nullptr
            && connection->socket()->state() == QAbstractSocket::ConnectedState) {
            m_manager->addConnectionHandler(
                new HttpConnectionHandler(connection, m_settings.repository));
        } else {
            connection->deleteLater();
        }
    }
}

void ServerInstance::on_droppedAllConnections()
{
    if (m_state != Stopping)
        return;
    // Leaving Stopping first makes a further report return early, so stopped() goes out once.
    m_state = Stopped;
    emit stopped();
}

} // namespace Vorn::Server
