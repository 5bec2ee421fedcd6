/*
 * Tracks connection handlers until they finish, and turns a stop into a single
 * droppedAllConnections(). A handler normally leaves through its finished() signal, which removes
 * it from both the list and the position hash. stop() sets m_stopping, asks the handlers to close
 * and starts a timer if some remain; then either the last finished() or the timeout ends the stop.
 * Both paths clear m_stopping before they emit, so a connected slot finds a manager that takes
 * handlers again.
 */
#include "ConnectionHandlerManager.h"

#include "IConnectionHandler.h"

#include <QTimer>

namespace Vorn::Server {

ConnectionHandlerManager::ConnectionHandlerManager(QObject* parent)
    : QObject(parent)
{ }

ConnectionHandlerManager::~ConnectionHandlerManager()
{
    dropAllConnections();
    // The timer has no parent, so it must be released explicitly.
    if (m_graceTimer != nullptr) {
        m_graceTimer->disconnect();
        m_graceTimer->deleteLater();
        m_graceTimer = nullptr;
    }
}

void ConnectionHandlerManager::addConnectionHandler(IConnectionHandler* connectionHandler)
{
    if (connectionHandler == nullptr)
        return;
    // A stopping manager takes no new connection, but it still owns what it is handed: ignoring
    // the handler would leave its connection open for ever.
    if (m_stopping) {
        connectionHandler->abort();
        connectionHandler->deleteLater();
        return;
    }
    m_handlerPositions.insert(connectionHandler,
                              m_handlers.insert(m_handlers.end(), connectionHandler));
    connect(connectionHandler, &IConnectionHandler::finished, this,
            &ConnectionHandlerManager::removeFinishedConnectionHandlerFromList);
}

void ConnectionHandlerManager::stop()
{
    if (m_stopping)
        return;
    // m_stopping stays false here, so handlers added later are accepted as usual.
    if (m_handlers.empty()) {
        emit droppedAllConnections();
        return;
    }

    m_stopping = true;
    // A handler may end others while it closes, so walk a copy and skip those already gone.
    const std::list<IConnectionHandler*> handlers = m_handlers;
    for (IConnectionHandler* handler : handlers) {
        if (!contains(handler))
            continue;
        disconnect(handler, &IConnectionHandler::finished, this,
                   &ConnectionHandlerManager::removeFinishedConnectionHandlerFromList);
        // While it closes, the handler's finished() only sets this flag and the handler stays
        // listed. With the normal slot connected, a sole handler finishing inside close() would
        // empty the list and run finishStop() there, and the check after the loop would then emit
        // droppedAllConnections() a second time.
        bool finishedWhileClosing = false;
        const QMetaObject::Connection flag = connect(
            handler, &IConnectionHandler::finished, this,
            [&finishedWhileClosing] { finishedWhileClosing = true; }, Qt::DirectConnection);
        handler->close();
        // The lambda refers to a local variable of this loop pass, so it must be disconnected
        // before the pass ends.
        disconnect(flag);
        if (finishedWhileClosing) {
            removeFromList(handler);
            handler->deleteLater();
        } else {
            connect(handler, &IConnectionHandler::finished, this,
                    &ConnectionHandlerManager::removeFinishedConnectionHandlerFromList);
        }
    }

    if (m_handlers.empty()) {
        finishStop();
        return;
    }
    if (m_graceTimer != nullptr)
        m_graceTimer->deleteLater();
    m_graceTimer = new QTimer;
    m_graceTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early, cutting the promised grace period short.
    m_graceTimer->setTimerType(Qt::PreciseTimer);
    m_graceTimer->setInterval(stopGracePeriodInMs);
    connect(m_graceTimer, &QTimer::timeout, this, &ConnectionHandlerManager::on_delayedStopTimeout);
    m_graceTimer->start();
}

void ConnectionHandlerManager::dropAllConnections()
{
    std::list<IConnectionHandler*> handlers;
    handlers.swap(m_handlers);
    // The stored positions now point into the local list, so they must not be used on m_handlers
    // any more.
    m_handlerPositions.clear();
    // Every handler is cut off first, so that one aborting cannot report another back into a
    // list that is being emptied.
    for (IConnectionHandler* handler : handlers) {
        disconnect(handler, &IConnectionHandler::finished, this,
                   &ConnectionHandlerManager::removeFinishedConnectionHandlerFromList);
    }
    for (IConnectionHandler* handler : handlers) {
        handler->abort();
        handler->deleteLater();
    }
    m_stopping = false;
}

void ConnectionHandlerManager::removeFinishedConnectionHandlerFromList(
    IConnectionHandler* connectionHandler)
{
    if (connectionHandler == nullptr)
        return;
    removeFromList(connectionHandler);
    // The handler may still be emitting finished() at this point, so it is not deleted directly.
    connectionHandler->deleteLater();
    if (m_handlers.empty() && m_stopping)
        finishStop();
}

void ConnectionHandlerManager::on_delayedStopTimeout()
{
    discardGraceTimer();
    // dropAllConnections() clears m_stopping but leaves the timer running, so a timeout can arrive
    // when there is no stop left to finish.
    if (!m_stopping)
        return;
    dropAllConnections();
    m_stopping = false;
    emit droppedAllConnections();
}

bool ConnectionHandlerManager::contains(IConnectionHandler* connectionHandler) const
{
    return m_handlerPositions.contains(connectionHandler);
}

void ConnectionHandlerManager::removeFromList(IConnectionHandler* connectionHandler)
{
    // A handler added twice has two list entries and two positions under one key. Equal keys are
    // adjacent in the hash, so the loop goes on from the erased entry until the key changes.
    for (auto found = m_handlerPositions.find(connectionHandler);
         found != m_handlerPositions.end() && found.key() == connectionHandler;
         found = m_handlerPositions.erase(found)) {
        m_handlers.erase(found.value());
    }
}

void ConnectionHandlerManager::discardGraceTimer()
{
    if (m_graceTimer == nullptr)
        return;
    m_graceTimer->disconnect();
    m_graceTimer->deleteLater();
    m_graceTimer = nullptr;
}

void ConnectionHandlerManager::finishStop()
{
    discardGraceTimer();
    m_stopping = false;
    emit droppedAllConnections();
}

} // namespace Vorn::Server
