#pragma once

#include "ConnectedSignalPrivate.h"
#include "ConnectionRequest.h"
#include "DisconnectionRequest.h"
#include "EndpointObject.h"
#include "ErrorInfo.h"
#include "PendingSlotCalls.h"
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

#include <optional>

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
class ISlotCallAnswerReader;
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
    // A direct slot call refused before sending: its handle stays in pendingSlotCalls until the
    // refusal is reported, from the event loop.
    void refuseBeforeSending(const QByteArray& slotCallId, const QWeakPointer<QObject>& handle,
                             ConnectionError error);
    void reportRefusedSlotCall(const QByteArray& slotCallId, const ErrorInfo& errorInfo);
    // Whether an id is valid, examined only when it differs from the last one found valid in the
    // same place: a connection calls one object over and over, one connection's signals name the
    // same connection.
    static bool isValidRepeatedId(const QByteArray& id, QByteArray& lastValid);
    // The signature a direct slot call sends. An owner calls one object with the same few slots
    // over and over, so the last one is kept.
    QByteArray slotSignatureOfCall(const char* slotName, const QVector<QVariant>& arguments);
    // The answer to a direct slot call: to the owner's reader, then through the signal, unless
    // the reader let the endpoint go.
    void reportSlotResult(const QByteArray& slotCallId, QObject* handle, const QVariant& result);
    void reportSlotFailure(const QByteArray& slotCallId, QObject* handle,
                           const ErrorInfo& errorInfo);

    // Slot calls.
    void refuseSlotCall(const CallSlotRequest& request, ConnectionError error);
    void invokeInObjectThread(QObject* object, const QMetaMethod& method,
                              const QVector<QVariant>& arguments);

    QObjectEndpoint* q_ptr;

    QByteArray id;
    Server::RemoteObjectRepository registry;
    QSharedPointer<Messenger> messenger;
    QSharedPointer<IConnectionInformationFactory> connectionInformationFactory;
    // The tables. Every one is touched only in the endpoint's own thread: the peer's messages and
    // the owner's requests arrive there. Local objects may live in other threads; what reaches
    // the endpoint from them (destroyed(), emissions of a watched signal) comes as queued calls,
    // and their slots run in their own threads on copies of the arguments, touching no table.
    //
    // - objects: every object on this side the peer may reach. A tagged entry is an object made
    //   for the peer (the peer's instantiation request, under the id it chose, refused when taken);
    //   an untagged one an application's local object (addLocalObject, a fresh id per call, so one
    //   object may stand under several ids). An entry leaves only with its object's destroyed():
    //   at once for a tagged object, which lives in this thread; for a local object of another
    //   thread only when the queued news arrives, so until then the entry outlives its object.
    // - localObjectGuards: a guard under each untagged id of objects, entering and leaving with
    //   it. A null guard marks the entry of a local object that is already gone (isPresent), and
    //   only such entries are ended by the late news of a destruction: by then a new object may
    //   stand at the same address.
    // - connectedSignals: the captured signal of each standing connection whose emitter is in
    //   objects. It enters when the connection stands (the peer's request answered here, or the
    //   peer's success answer to this endpoint's request) and leaves with a disconnection asked
    //   by either end, or when its emitter goes (emitterDestroyed, then onConnectionLost).
    // - receivingConnections: each standing connection whose receiver is in objects, with the
    //   slot it was made for; it enters as connectedSignals does and leaves with a disconnection
    //   asked by either end, or with its receiver's entry in objects. A connection id stands in
    //   at most one of the two tables as long as the peer does not reuse an id: the peer's
    //   request is refused only for an id already in connectedSignals.
    // - pendingConnections: each connection this endpoint asked for, with the request as it was
    //   sent, until the peer's answer; only then may the id enter one of the two tables above,
    //   and the local side is wired from this copy, never from the one the peer echoes back.
    // - pendingDisconnections: each disconnection this endpoint asked for, until the peer's
    //   answer. The id has already left both connection tables when it enters here.
    // - pendingInstantiations: instantiations asked of the peer, entered by the client connection
    //   before it sends the request, until the peer's answer.
    // - instantiatedObjects: every object instantiated through this endpoint, on either side.
    //   Only the peer's report of its object's end removes an id, so the id of an object made
    //   here stays when that object goes; the table only decides whether such a report is valid.
    // - pendingSlotCalls: the direct slot calls the owner asked for, with the owner's handle,
    //   until their answer: the peer's for a call that was sent, the queued refusal for one
    //   refused before sending (which the peer cannot answer). reportedSlotCall names the call
    //   whose answer slotCalled() or slotCallFailed() is reporting, for the owner to find its
    //   handle.
    // - signalTriggeredCalls: the slot calls made for a watched signal and sent to the peer,
    //   until its answer; one refused before sending never enters. It holds at most 65536: one
    //   more fails the connection with PeerNotRespondingError, reported once
    //   (unansweredSignalCallsOverflowed).
    // - signatureCache: the normalised signature of each slot text the peer has called; emptied
    //   when it holds more than 31 before a look-up, so a peer's ever new texts cannot grow it.
    // - slotInvocations: the slot calls running on this endpoint's stack, outermost first, each
    //   removed when its slot returns. When the endpoint goes while a slot of an object made for
    //   the peer runs (in an event loop of its own), that object is deleted once the outermost
    //   such slot has returned; the other objects made for the peer are deleted with the endpoint.
    QHash<QByteArray, EndpointObject> objects;
    QHash<QByteArray, QSharedPointer<ConnectedSignalPrivate>> connectedSignals;
    QHash<QByteArray, ReceivingConnection> receivingConnections;
    QSet<QByteArray> pendingInstantiations;
    PendingSlotCalls pendingSlotCalls;
    ISlotCallAnswerReader* slotCallAnswerReader = nullptr;
    // - lastValidObjectId, lastSlotCall: the object id last found valid for a direct slot call,
    //   and the slot name, argument type ids and signature of the last call made.
    //   lastValidCalledObjectId, lastValidCallingConnectionId: the object id and connection id
    //   last found valid in a slot call of the peer's.
    QByteArray lastValidObjectId;
    QByteArray lastValidCalledObjectId;
    QByteArray lastValidCallingConnectionId;
    struct SlotCallSignature
    {
        QByteArray slotName;
        QVector<int> argumentTypes;
        QByteArray signature;
    } lastSlotCall;
    struct ReportedSlotCall
    {
        const QByteArray* slotCallId = nullptr;
        QObject* handle = nullptr;
    } reportedSlotCall;
    QSet<QByteArray> signalTriggeredCalls;
    bool unansweredSignalCallsOverflowed = false;
    QHash<QByteArray, ConnectionRequest> pendingConnections;
    QSet<QByteArray> pendingDisconnections;
    QSet<QByteArray> instantiatedObjects;
    QHash<QByteArray, QByteArray> signatureCache;
    QHash<QByteArray, QPointer<QObject>> localObjectGuards;
    QList<SlotInvocation*> slotInvocations;

    Q_DECLARE_PUBLIC(QObjectEndpoint)
};

// Why a value cannot be written to the peer, or nothing when it can. Every nested value of a
// list, map or hash must itself travel: one of a type without a stream helper, or a QVariant
// holding a QVariant, is UnregisteredArgumentError; a real number that is not finite is
// NonFiniteValueError, since the writer refuses what the peer's reader would refuse.
std::optional<ConnectionError> travelRefusalOf(const QVariant& value);

} // namespace Vorn
