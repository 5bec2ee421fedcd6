#pragma once

#include <QMultiHash>
#include <QObject>
#include <QtGlobal>

#include <list>

class QTimer;

namespace Vorn::Server {

class IConnectionHandler;

// Keeps the connection handlers of one listener and closes them in order when it stops:
// every handler is asked to close, and those still open after a grace period are aborted.
class ConnectionHandlerManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int stopGracePeriodInMs = 2500;

    explicit ConnectionHandlerManager(QObject* parent = nullptr);
    ~ConnectionHandlerManager() override;

    // Takes ownership; the handler is released with deleteLater once it has finished.
    void addConnectionHandler(IConnectionHandler* connectionHandler);
    // Asks every handler to close; droppedAllConnections() follows once all have finished or
    // the rest have been aborted after the grace period, at once when there is none.
    void stop();
    // Aborts and releases every handler at once.
    void dropAllConnections();

    qint64 handlerCount() const { return qint64(m_handlers.size()); }
    bool isStopping() const { return m_stopping; }

Q_SIGNALS:
    void droppedAllConnections();

private Q_SLOTS:
    void removeFinishedConnectionHandlerFromList(IConnectionHandler* connectionHandler);
    void on_delayedStopTimeout();

private:
    bool contains(IConnectionHandler* connectionHandler) const;
    void removeFromList(IConnectionHandler* connectionHandler);
    void discardGraceTimer();
    void finishStop();

    bool m_stopping = false;
    // m_handlers keeps the handlers in the order they were added; m_handlerPositions holds the
    // position of every entry of m_handlers under its handler, so that finding and removing one
    // of thousands does not walk the list. Both change together.
    std::list<IConnectionHandler*> m_handlers;
    QMultiHash<IConnectionHandler*, std::list<IConnectionHandler*>::iterator> m_handlerPositions;
    QTimer* m_graceTimer = nullptr;
};

} // namespace Vorn::Server
