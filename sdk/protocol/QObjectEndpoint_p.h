#pragma once

#include "ConnectedSignalPrivate.h"
#include "ConnectionRequest.h"
#include "DisconnectionRequest.h"
#include "EndpointObject.h"
#include "ErrorInfo.h"
#include "QObjectEndpoint.h"
#include "RemoteObjectRepository.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaMethod>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

namespace Vorn {

class CallSlotRequest;
class CallSlotResponse;
class ConnectionResponse;
class DisconnectionRequest;
class DisconnectionResponse;
class IConnectionInformationFactory;
class InstantiateQObjectRequest;
class InstantiateQObjectResponse;
class InstantiatedQObjectDestroyedEvent;
class Messenger;

// A signal-slot connection whose receiving slot is on this side.
struct ReceivingConnection
{
    QByteArray receiverObjectId;
    // The normalised slot the connection was made for. An untagged local object may be called
    // through the connection only with this slot.
    QByteArray normalizedSlot;
};

// A slot call in progress on an object created for the peer. When the endpoint goes while the
// slot waits in an event loop of its own, the object is deleted only once the slot has returned.
struct SlotInvocation
{
    QObject* object = nullptr;
    bool deleteWhenReturned = false;
};

// The outcome of the connection check that both the requesting and the answering side run.
struct ConnectionCheck
{
    bool passed = false;
    ConnectionError error = InvalidMessageError;
    bool senderIsLocal = false;
    QByteArray normalizedSignal;
    QByteArray normalizedSlot;
};

class QObjectEndpointPrivate
{
public:
    // Whom the connection check lets a peer reach: the answering side must never hand an
    // untagged local object to a connection that the peer asks for.
    enum class LocalObjects { Tagged, All };

    QObjectEndpointPrivate(QObjectEndpoint* q, const Server::RemoteObjectRepository& registry,
                           QSharedPointer<Messenger> messenger,
                           QSharedPointer<IConnectionInformationFactory> factory);

    // Dispatch of the peer's requests (answering side).
    void handleInstantiateQObjectRequest(const InstantiateQObjectRequest& request);
    void handleCallSlotRequest(const CallSlotRequest& request);
    void handleConnectionRequest(const ConnectionRequest& request);
    void handleDisconnectionRequest(const DisconnectionRequest& request);

    // Dispatch of the peer's answers to this endpoint's requests and of its events.
    void handleInstantiateQObjectResponse(const InstantiateQObjectResponse& response);
    void handleInstantiatedQObjectDestroyedEvent(const InstantiatedQObjectDestroyedEvent& event);
    void handleCallSlotResponse(const CallSlotResponse& response);
    void handleConnectionResponse(const ConnectionResponse& response);
    void handleDisconnectionResponse(const DisconnectionResponse& response);

    // Shared by both sides.
    ConnectionCheck checkConnection(const ConnectionRequest& request, LocalObjects reachable) const;
    bool isReachable(const QByteArray& objectId, LocalObjects reachable) const;
    // Whether the object is in `objects` and still exists; a local object of another thread may
    // be gone before its destruction reaches this endpoint.
    bool isPresent(const QByteArray& objectId) const;
    // Creates the captured signal of a connection whose emitter is on this side and wires it;
    // false when the signal cannot be watched.
    bool watchConnectedSignal(const ConnectionRequest& request, int signalIndex);
    QByteArray normalizedSlotOfCall(const QByteArray& slotText);
    void send(const QVariant& message);
    void sendDisconnectionRequest(const QByteArray& connectionId, DisconnectionReason reason);
    void queueFailure(const char* signalName, const QByteArray& id, ConnectionError error);

    // Slot calls.
    void refuseSlotCall(const CallSlotRequest& request, ConnectionError error);
    void invokeInObjectThread(QObject* object, const QMetaMethod& method,
                              const QVector<QVariant>& arguments);

    QObjectEndpoint* q_ptr;

    QByteArray id;
    Server::RemoteObjectRepository registry;
    QSharedPointer<Messenger> messenger;
    QSharedPointer<IConnectionInformationFactory> connectionInformationFactory;
    QHash<QByteArray, EndpointObject> objects;
    QHash<QByteArray, QSharedPointer<ConnectedSignalPrivate>> connectedSignals;
    QHash<QByteArray, ReceivingConnection> receivingConnections;
    QSet<QByteArray> pendingInstantiations;
    QSet<QByteArray> pendingSlotCalls;
    // Forwarded signal calls until their answers come; at most 65536, one more fails the
    // connection with PeerNotRespondingError, reported once.
    QSet<QByteArray> signalTriggeredCalls;
    bool unansweredSignalCallsOverflowed = false;
    // Each request is kept until its answer comes: the local side is wired from what this
    // endpoint asked for, never from the copy that the peer echoes back.
    QHash<QByteArray, ConnectionRequest> pendingConnections;
    QSet<QByteArray> pendingDisconnections;
    QSet<QByteArray> instantiatedObjects;
    QHash<QByteArray, QByteArray> signatureCache;
    // Guards of the untagged local objects, which may live in other threads: their destruction
    // reaches this endpoint only later, through a queued call.
    QHash<QByteArray, QPointer<QObject>> localObjectGuards;
    // The slot calls running on this endpoint's stack, outermost first.
    QList<SlotInvocation*> slotInvocations;

    Q_DECLARE_PUBLIC(QObjectEndpoint)
};

// Whether a value can be written to the peer: every nested value of a list, map or hash must
// itself be of a type that travels, and a QVariant holding a QVariant never does.
bool valueCanTravel(const QVariant& value);

} // namespace Vorn
