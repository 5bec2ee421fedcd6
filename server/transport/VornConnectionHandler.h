#pragma once

#include "ErrorInfo.h"
#include "IQObjectEndpointFactory.h"
#include "RemoteObjectConnectionHandler.h"
#include "VornConnectionSettings.h"

#include <QBasicTimer>
#include <QObject>
#include <QSharedPointer>
#include <QVector>

namespace Vorn {
class QObjectEndpoint;
} // namespace Vorn

namespace Vorn::Server {

// Watches the remote-object protocol of one WebSocket: the client must open its first endpoint
// in time, may hold only so many remote objects, and each of them is watched on its own. The
// first failure anywhere ends the whole connection with error() followed by finished(); the
// connection also finishes when its last remote object is gone.
class VornConnectionHandler : public QObject,
                              private Vorn::IQObjectEndpointFactory::Owner,
                              private RemoteObjectConnectionHandler::Owner
{
    Q_OBJECT

public:
    // The one object that acts on the connection's end, called directly before the signals are
    // emitted for whoever else listens: two connections fewer per connection.
    class Owner
    {
    public:
        virtual void sessionFailed(Vorn::ErrorInfo errorInfo) = 0;
        virtual void sessionFinished() = 0;

    protected:
        ~Owner() = default;
    };

    // Settings of 0 for the remote-object limit or the handshake timeout end the process.
    VornConnectionHandler(QSharedPointer<Vorn::IQObjectEndpointFactory> endpointFactory,
                          const VornConnectionSettings& settings);
    ~VornConnectionHandler() override;

    // Null, or an owner that stays until it unsets itself.
    void setOwner(Owner* owner) { m_owner = owner; }

    void fail(Vorn::ErrorInfo errorInfo);
    void finish();

signals:
    void error(Vorn::ErrorInfo errorInfo);
    void finished();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void onHandshakeTimeout();
    void onNewEndpoint(QSharedPointer<Vorn::QObjectEndpoint> endpoint);
    void newEndpointMade(QSharedPointer<Vorn::QObjectEndpoint> endpoint) override
    {
        onNewEndpoint(std::move(endpoint));
    }
    void endpointCreationFailedWith(Vorn::ErrorInfo errorInfo) override { fail(errorInfo); }
    void factoryFailed(Vorn::ErrorInfo errorInfo) override { fail(errorInfo); }
    void factoryFinished() override { finish(); }
    void remoteObjectFailed(Vorn::ErrorInfo errorInfo) override { fail(errorInfo); }
    void remoteObjectFinished(Vorn::Server::RemoteObjectConnectionHandler* watcher) override;
    void notifyFinished();

    void disconnectEverything();

    QSharedPointer<Vorn::IQObjectEndpointFactory> m_endpointFactory;
    Owner* m_owner = nullptr;
    // A timer of this object's own rather than a QTimer: one object and one connection fewer
    // per connection.
    QBasicTimer m_handshakeTimer;
    VornConnectionSettings m_settings;
    // A vector rather than a set: a connection mostly holds one remote object, and a hash table
    // holding one entry costs several times the entry.
    QVector<RemoteObjectConnectionHandler*> m_remoteObjectConnectionHandlers;
};

} // namespace Vorn::Server
