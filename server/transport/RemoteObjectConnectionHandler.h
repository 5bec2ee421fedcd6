#pragma once

#include "ErrorInfo.h"
#include "VornConnectionSettings.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>
#include <QtGlobal>

#include <optional>

namespace Vorn {
class QObjectEndpoint;
}

namespace Vorn::Server {

// Watches the endpoint of one remote object on the server: the client must instantiate its
// object in time, every event must fit the answering side, and the object may hold only so many
// signal-slot connections. Any breach ends with error() followed by finished().
class RemoteObjectConnectionHandler : public QObject
{
    Q_OBJECT

public:
    // The one object that acts on the end of the watch, called directly before the signals
    // are emitted for whoever else listens: a connection fewer per signal and remote object.
    class Owner
    {
    public:
        virtual void remoteObjectFailed(Vorn::ErrorInfo errorInfo) = 0;
        virtual void remoteObjectFinished(Vorn::Server::RemoteObjectConnectionHandler* handler) = 0;

    protected:
        ~Owner() = default;
    };

    // Settings of 0 for the handshake timeout or the connection limit end the process.
    RemoteObjectConnectionHandler(QSharedPointer<Vorn::QObjectEndpoint> endpoint,
                                  const VornConnectionSettings& settings);
    ~RemoteObjectConnectionHandler() override;

    // Null, or an owner that stays until it unsets itself.
    void setOwner(Owner* owner) { m_owner = owner; }

signals:
    void instantiatedRemoteObject();
    void finished();
    void error(Vorn::ErrorInfo errorInfo);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void onInstantiationAnswered(bool isRequester, const std::optional<Vorn::ErrorInfo>& failure);
    void onInstantiatedQObjectDestroyed(const QByteArray& objectId, bool isLocal);
    void onSlotCalled(const QByteArray& slotCallId, const QVariant& slotResult, bool isRequester);
    void onSlotCallFailed(const QByteArray& slotCallId, Vorn::ErrorInfo errorInfo,
                          bool isRequester);
    void onConnectedToRemoteObject(const QByteArray& connectionId, bool isRequester);
    void onConnectionToRemoteObjectFailed(const QByteArray& connectionId, Vorn::ErrorInfo errorInfo,
                                          bool isRequester);
    void onDisconnectedFromRemoteObject(const QByteArray& connectionId, bool isRequester);
    void onEndpointError(Vorn::ErrorInfo errorInfo);
    void onEndpointFinished();
    void onInstantiationTimeout();

    bool isAnsweringInstantiatedObject(bool isRequester) const;
    void endWith(const Vorn::ErrorInfo& errorInfo);
    void endQuietly();
    void notifyFinished();

    bool m_instantiated = false;
    Owner* m_owner = nullptr;
    QSharedPointer<Vorn::QObjectEndpoint> m_endpoint;
    // A timer of this object's own rather than a QTimer: one object and one connection fewer
    // per remote object.
    QBasicTimer m_instantiationTimer;
    qint32 m_handshakeTimeoutInSecs = 0;
    quint32 m_maxSignalSlotConnections = 0;
    quint32 m_connectionCount = 0;
};

} // namespace Vorn::Server
