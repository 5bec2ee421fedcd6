#pragma once

#include "ListenerSettings.h"

#include <QObject>
#include <QtGlobal>

namespace Vorn::Server {

class ConnectionHandlerManager;
class ConnectionListener;

// One configured listener in the worker thread: its connection listener accepts sockets, and
// its manager keeps the handlers of the upgraded connections and closes them in order on stop.
class ServerInstance : public QObject
{
    Q_OBJECT

public:
    enum State { Created = 0, Listening = 1, Stopping = 2, Stopped = 3, FailedToListen = 4 };

    explicit ServerInstance(const ListenerSettings& settings, QObject* parent = nullptr);
    ~ServerInstance() override;

    // Hands the listening socket to the connection listener: Listening on success, else
    // FailedToListen (a negative descriptor fails).
    bool takeListeningSocket(qintptr socketDescriptor);

    State state() const { return m_state; }
    // Null once the instance has stopped accepting.
    ConnectionListener* listener() const { return m_listener; }
    ConnectionHandlerManager* manager() const { return m_manager; }
    const ListenerSettings& settings() const { return m_settings; }

Q_SIGNALS:
    // Emitted once, when every connection of a stopping instance has ended.
    void stopped();

public Q_SLOTS:
    // Stops accepting and asks every connection handler to close.
    void stop();

private Q_SLOTS:
    void on_newConnection();
    void on_droppedAllConnections();

private:
    State m_state = Created;
    ConnectionListener* m_listener = nullptr;
    ConnectionHandlerManager* m_manager = nullptr;
    ListenerSettings m_settings;
};

} // namespace Vorn::Server
