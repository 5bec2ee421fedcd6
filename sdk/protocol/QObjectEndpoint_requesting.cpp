// The requesting side of QObjectEndpoint: the operations through which its owner asks the peer
// for slot calls and connections, the local objects it makes reachable, its reactions to local
// events, and the handling of the peer's answers to its requests.

#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectedSignalEmittedEvent.h"
#include "ConnectionResponse.h"
#include "DisconnectionRequest.h"
#include "DisconnectionResponse.h"
#include "ISlotCallAnswerReader.h"
#include "Ids.h"
#include "InstantiateQObjectResponse.h"
#include "InstantiatedQObjectDestroyedEvent.h"
#include "MessageArguments.h"
#include "MethodSignature.h"
#include "QObjectEndpoint_p.h"

#include <QMetaObject>
#include <QtGlobal>

#include <cstring>

namespace Vorn {

namespace {

// Forwarded signal calls whose answers are still awaited. A peer that never answers would
// otherwise grow the table for as long as the connection lasts.
const int maximumUnansweredSignalCalls = 65536;

// "1" name "(" the argument type names ")"; an invalid argument contributes no type name.
QByteArray slotSignatureOf(const char* slotName, const QVector<QVariant>& arguments)
{
    const int nameLength = int(std::strlen(slotName));
    // The exact length is worked out first, so the signature needs one allocation. For a slot
    // "set" with an int and a QString it is 1 + 3 + 2 + 1 = 7, then 3 + 7 for the type names: the
    // 17 characters of "1set(int,QString)". qMax keeps a call without arguments from counting -1
    // commas.
    int length = 1 + nameLength + 2 + qMax(0, int(arguments.size()) - 1);
    for (const QVariant& argument : arguments) {
        if (const char* typeName = argument.typeName())
            length += int(std::strlen(typeName));
    }
    QByteArray signature;
    signature.reserve(length);
    signature.append('1');
    signature.append(slotName, nameLength);
    signature.append('(');
    // The comma depends on position alone, so an invalid argument still holds its place: an int
    // followed by an invalid value gives "(int,)".
    for (int i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            signature.append(',');
        if (const char* typeName = arguments.at(i).typeName())
            signature.append(typeName);
    }
    signature.append(')');
    return signature;
}

bool haveArgumentTypes(const QVector<QVariant>& arguments, const QVector<int>& types)
{
    if (arguments.size() != types.size())
        return false;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i).userType() != types.at(i))
            return false;
    }
    return true;
}

std::optional<ConnectionError> firstTravelRefusalOf(const QVector<QVariant>& arguments)
{
    for (const QVariant& argument : arguments) {
        if (const std::optional<ConnectionError> refusal = travelRefusalOf(argument))
            return refusal;
    }
    return std::nullopt;
}

// Names the call whose answer is being reported, and the one reported around it again afterwards,
// unless the endpoint went within the report.
class ReportedSlotCallScope
{
public:
    // Keeps the address of slotCallId, not a copy, so the caller's array must outlive the scope.
    // Reports can nest: if B is reported while A's report is still running, B's scope saves A's
    // entry in m_outer and puts it back at its end.
    ReportedSlotCallScope(QObjectEndpointPrivate* d, const QByteArray& slotCallId, QObject* handle)
        : m_d(d)
        , m_endpoint(d->q_ptr)
        , m_outer(d->reportedSlotCall)
    {
        d->reportedSlotCall = { &slotCallId, handle };
    }
    // Runs after the receivers of the report have had control and may have deleted the endpoint,
    // so m_d is touched only while m_endpoint still stands.
    ~ReportedSlotCallScope()
    {
        if (m_endpoint)
            m_d->reportedSlotCall = m_outer;
    }
    Q_DISABLE_COPY(ReportedSlotCallScope)

    bool endpointStands() const { return !m_endpoint.isNull(); }

private:
    QObjectEndpointPrivate* m_d;
    const QPointer<QObjectEndpoint> m_endpoint;
    const QObjectEndpointPrivate::ReportedSlotCall m_outer;
};

} // namespace

// With a reader set, reportSlotResult() and reportSlotFailure() call it before they emit their
// signal; with null they only emit.
void QObjectEndpoint::setSlotCallAnswerReader(ISlotCallAnswerReader* reader)
{
    Q_D(QObjectEndpoint);
    d->slotCallAnswerReader = reader;
}

// Gives a handle only while the report of exactly this call is running. Null means that another
// call or none is being reported, or that the reported call's own handle is null.
QObject* QObjectEndpoint::handleOfReportedSlotCall(const QByteArray& slotCallId) const
{
    Q_D(const QObjectEndpoint);
    const QObjectEndpointPrivate::ReportedSlotCall& reported = d->reportedSlotCall;
    if (!reported.slotCallId || *reported.slotCallId != slotCallId)
        return nullptr;
    return reported.handle;
}

// Remembers the last id that passed, so a run of requests for one object checks its id in full
// once. Without the isEmpty() test an empty id would equal a still empty lastValid and pass
// unchecked. An id that fails leaves lastValid as it was.
bool QObjectEndpointPrivate::isValidRepeatedId(const QByteArray& id, QByteArray& lastValid)
{
    if (!lastValid.isEmpty() && id == lastValid)
        return true;
    if (!isValidId(id))
        return false;
    lastValid = id;
    return true;
}

// A type id names one type for as long as the process runs, so equal type ids give equal names.
QByteArray QObjectEndpointPrivate::slotSignatureOfCall(const char* slotName,
                                                       const QVector<QVariant>& arguments)
{
    // A cache of one entry. An empty signature marks it as unfilled, since a built one holds at
    // least the "1" and the brackets. Names are compared by content, so the same name at another
    // address still hits.
    SlotCallSignature& last = lastSlotCall;
    if (!last.signature.isEmpty() && std::strcmp(last.slotName.constData(), slotName) == 0
        && haveArgumentTypes(arguments, last.argumentTypes))
        return last.signature;
    last.slotName = slotName;
    last.argumentTypes.resize(arguments.size());
    for (int i = 0; i < arguments.size(); ++i)
        last.argumentTypes[i] = arguments.at(i).userType();
    last.signature = slotSignatureOf(slotName, arguments);
    return last.signature;
}

// The call is entered as pending and its failure reported from the event loop, so the requester
// has the id in hand before slotCallFailed names it. With q as the context, Qt drops the queued
// report if the endpoint is destroyed first.
void QObjectEndpointPrivate::refuseBeforeSending(const QByteArray& slotCallId,
                                                 const QWeakPointer<QObject>& handle,
                                                 ConnectionError error)
{
    Q_Q(QObjectEndpoint);
    pendingSlotCalls.insert(slotCallId, handle, false);
    const ErrorInfo errorInfo = makeErrorInfo(error);
    QMetaObject::invokeMethod(
        q,
        [q, slotCallId, errorInfo]() { q->d_func()->reportRefusedSlotCall(slotCallId, errorInfo); },
        Qt::QueuedConnection);
}

void QObjectEndpointPrivate::reportRefusedSlotCall(const QByteArray& slotCallId,
                                                   const ErrorInfo& errorInfo)
{
    Q_Q(QObjectEndpoint);
    const PendingSlotCalls::Answer answer = pendingSlotCalls.answerRefused(slotCallId);
    if (!answer.pending)
        return;
    reportSlotFailure(slotCallId, answer.handle, errorInfo);
}

// The reader comes before the signal, and it may delete the endpoint, which ends the report before
// q is used again. The scope covers both steps, so handleOfReportedSlotCall() finds the handle
// from within the reader and from slots connected directly to slotCalled.
void QObjectEndpointPrivate::reportSlotResult(const QByteArray& slotCallId, QObject* handle,
                                              const QVariant& result)
{
    Q_Q(QObjectEndpoint);
    const ReportedSlotCallScope reported(this, slotCallId, handle);
    if (slotCallAnswerReader) {
        slotCallAnswerReader->readSlotResult(handle, result);
        if (!reported.endpointStands())
            return;
    }
    emit q->slotCalled(slotCallId, result, true);
}

// Serves both the peer's failed answers and the calls refused before sending, so the owner hears
// of either in the same way.
void QObjectEndpointPrivate::reportSlotFailure(const QByteArray& slotCallId, QObject* handle,
                                               const ErrorInfo& errorInfo)
{
    Q_Q(QObjectEndpoint);
    const ReportedSlotCallScope reported(this, slotCallId, handle);
    if (slotCallAnswerReader) {
        slotCallAnswerReader->readSlotFailure(handle, errorInfo);
        if (!reported.endpointStands())
            return;
    }
    emit q->slotCallFailed(slotCallId, errorInfo, true);
}

// An id comes back in every case, even for a refused call: the outcome is reported later under
// that id.
QByteArray QObjectEndpoint::requestSlotCall(const QByteArray& objectId, const char* slotName,
                                            const QVector<QVariant>& arguments,
                                            const QWeakPointer<QObject>& handle)
{
    Q_D(QObjectEndpoint);
    const QByteArray slotCallId = generateId();
    // The null test stands first because slotSignatureOfCall() hands slotName to string functions
    // that need a real string.
    if (!slotName || !d->isValidRepeatedId(objectId, d->lastValidObjectId)
        || !withinArgumentLimit(arguments.size())) {
        d->refuseBeforeSending(slotCallId, handle, InvalidMessageError);
        return slotCallId;
    }
    // Sent, such a call could only be dropped by the courier, and its id would wait for ever.
    if (const std::optional<ConnectionError> refusal = firstTravelRefusalOf(arguments)) {
        d->refuseBeforeSending(slotCallId, handle, *refusal);
        return slotCallId;
    }

    // Entered before sending, so the entry is there whenever the answer arrives;
    // handleCallSlotResponse() treats an id it does not know as an error.
    d->pendingSlotCalls.insert(slotCallId, handle, true);
    d->send(QVariant::fromValue(CallSlotRequest(objectId, slotCallId,
                                                d->slotSignatureOfCall(slotName, arguments),
                                                arguments, QByteArray())));
    return slotCallId;
}

QByteArray QObjectEndpoint::requestConnection(const QByteArray& senderObjectId,
                                              const QByteArray& signal,
                                              const QByteArray& receiverObjectId,
                                              const QByteArray& slot)
{
    Q_D(QObjectEndpoint);
    const QByteArray connectionId = generateId();
    const ConnectionRequest request(connectionId, senderObjectId, signal, receiverObjectId, slot);
    const ConnectionCheck check
        = d->checkConnection(request, QObjectEndpointPrivate::LocalObjects::All);
    // A request that fails the check is neither recorded nor sent, yet its id is returned so that
    // the failure can be matched to it.
    if (!check.passed) {
        d->queueFailure("connectionToRemoteObjectFailed", connectionId, check.error);
        return connectionId;
    }

    // handleConnectionResponse() wires the connection from this stored copy, not from the request
    // that the peer's answer carries.
    d->pendingConnections.insert(connectionId, request);
    d->send(QVariant::fromValue(request));
    return connectionId;
}

void QObjectEndpoint::requestDisconnection(const QByteArray& connectionId)
{
    Q_D(QObjectEndpoint);
    // Both removals run before the test; joined by || in one condition, the second would be
    // skipped whenever the first succeeded. A repeated call finds neither entry and sends nothing.
    const bool removedSignal = d->connectedSignals.remove(connectionId) > 0;
    const bool removedReceiver = d->receivingConnections.remove(connectionId) > 0;
    if (!removedSignal && !removedReceiver)
        return;
    d->sendDisconnectionRequest(connectionId, DisconnectionReason::UserRequested);
}

// Each call makes a new id, so an object added twice is reachable under two, and its destruction
// removes both entries.
QByteArray QObjectEndpoint::addLocalObject(QObject* object)
{
    Q_D(QObjectEndpoint);
    if (!object) {
        qCritical("Failed to register object. Given object is null.");
        return QByteArray();
    }
    EndpointObject entry(false, object);
    const QByteArray objectId = generateId();
    connect(object, &QObject::destroyed, this, &QObjectEndpoint::onInstantiatedQObjectDestroyed);
    d->objects.insert(objectId, entry);
    // The guard turns null with the object, which is how onInstantiatedQObjectDestroyed()
    // recognises a dead entry. A missing guard would read as null too, so entry and guard are
    // added and removed together.
    d->localObjectGuards.insert(objectId, object);
    return objectId;
}

void QObjectEndpoint::forwardConnectedSignal(const ConnectedSignalEmittedEvent& event)
{
    Q_D(QObjectEndpoint);
    const QByteArray slotCallId = generateId();
    const QVector<QVariant> arguments = event.arguments();
    if (!isValidId(event.connectionId()) || !isValidId(event.receiverObjectId())
        || event.slot().isEmpty() || !withinArgumentLimit(arguments.size())) {
        d->queueFailure("slotCallFailed", slotCallId, InvalidMessageError);
        return;
    }
    if (const std::optional<ConnectionError> refusal = firstTravelRefusalOf(arguments)) {
        // A value the emitter made is no fault of the connection: this emission alone is lost.
        if (*refusal == NonFiniteValueError) {
            qWarning("Signal %s was not forwarded to the peer. An argument is not a finite "
                     "number.",
                     event.signal().mid(1).constData());
            return;
        }
        d->queueFailure("slotCallFailed", slotCallId, *refusal);
        return;
    }
    // With 65536 ids waiting, the next emission is dropped. handleCallSlotResponse() makes room
    // again by removing the id of each answered call.
    if (d->signalTriggeredCalls.size() >= maximumUnansweredSignalCalls) {
        // Once is enough: the error ends the connection.
        if (!d->unansweredSignalCallsOverflowed) {
            d->unansweredSignalCallsOverflowed = true;
            emit error(makeErrorInfo(PeerNotRespondingError));
        }
        return;
    }
    // Only the id is kept, since no handle waits for the outcome; it serves to recognise the
    // answer.
    d->signalTriggeredCalls.insert(slotCallId);
    d->send(QVariant::fromValue(CallSlotRequest(event.receiverObjectId(), slotCallId, event.slot(),
                                                arguments, event.connectionId())));
}

void QObjectEndpoint::onConnectionLost(const QByteArray& connectionId)
{
    Q_D(QObjectEndpoint);
    // A null result means that the connection was already given up, for instance by
    // requestDisconnection(), and the peer must not be asked a second time.
    const QSharedPointer<ConnectedSignalPrivate> connectedSignal
        = d->connectedSignals.take(connectionId);
    if (!connectedSignal)
        return;
    // This runs inside the captured signal's own emission: it is released once that is over.
    disconnect(connectedSignal.data(), nullptr, this, nullptr);
    // The empty lambda matters for its capture: the queued call holds a reference to the captured
    // signal until the event loop has run it.
    QMetaObject::invokeMethod(
        this, [connectedSignal]() {}, Qt::QueuedConnection);
    d->sendDisconnectionRequest(connectionId, DisconnectionReason::ObjectGone);
}

void QObjectEndpoint::onInstantiatedQObjectDestroyed(QObject* object)
{
    Q_D(QObjectEndpoint);
    // The news of a local object of another thread comes queued: by then a new object may stand
    // at the same address, and only the entries whose guard has gone are the destroyed one's.
    QList<QByteArray> objectIds;
    // The object is only compared, never dereferenced, as its destruction has begun or is over.
    // The ids are collected first because the loop below removes from this same table.
    for (auto it = d->objects.cbegin(); it != d->objects.cend(); ++it) {
        if (it->object == object && (it->tagged || d->localObjectGuards.value(it.key()).isNull()))
            objectIds.append(it.key());
    }

    // A handler of the signal emitted below may delete this endpoint, after which d must not be
    // touched.
    QPointer<QObjectEndpoint> self(this);
    for (const QByteArray& objectId : std::as_const(objectIds)) {
        // Looked up afresh, as a handler run for an earlier id may have removed this entry.
        const auto entry = d->objects.constFind(objectId);
        if (entry == d->objects.cend())
            continue;
        const bool tagged = entry->tagged;

        // Gathered before removal, which would invalidate the iterator. The connections into the
        // object end before its own entry goes.
        QList<QByteArray> connectionIds;
        for (auto it = d->receivingConnections.cbegin(); it != d->receivingConnections.cend();
             ++it) {
            if (it->receiverObjectId == objectId)
                connectionIds.append(it.key());
        }
        for (const QByteArray& connectionId : std::as_const(connectionIds)) {
            d->receivingConnections.remove(connectionId);
            d->sendDisconnectionRequest(connectionId, DisconnectionReason::ObjectGone);
        }

        d->objects.remove(objectId);
        d->localObjectGuards.remove(objectId);
        // For an untagged object the peer gets the disconnection requests and nothing more. The
        // tables no longer hold the id when the signal is emitted, so a handler sees the final
        // state.
        if (tagged) {
            d->send(QVariant::fromValue(InstantiatedQObjectDestroyedEvent(objectId)));
            emit instantiatedQObjectDestroyed(objectId, true);
            if (!self)
                return;
        }
    }
}

void QObjectEndpointPrivate::handleInstantiateQObjectResponse(
    const InstantiateQObjectResponse& response)
{
    Q_Q(QObjectEndpoint);
    const QByteArray objectId = response.request().objectId();
    // The removal doubles as the check: an answer to nothing asked for, or a second answer to one
    // request, finds no entry and raises the error.
    if (!pendingInstantiations.remove(objectId)) {
        emit q->error(makeErrorInfo(InvalidMessageError));
        return;
    }
    if (response.succeeded()) {
        // This entry is what lets handleInstantiatedQObjectDestroyedEvent() accept the later news
        // of the object's end, once.
        instantiatedObjects.insert(objectId);
        emit q->instantiatedQObject(objectId, true);
    } else {
        emit q->qObjectInstantiationFailed(objectId, response.errorInfo(), true);
    }
}

void QObjectEndpointPrivate::handleInstantiatedQObjectDestroyedEvent(
    const InstantiatedQObjectDestroyedEvent& event)
{
    Q_Q(QObjectEndpoint);
    const QByteArray objectId = event.objectId();
    if (!instantiatedObjects.remove(objectId)) {
        emit q->error(makeErrorInfo(InvalidMessageError));
        return;
    }
    emit q->instantiatedQObjectDestroyed(objectId, false);
}

void QObjectEndpointPrivate::handleCallSlotResponse(const CallSlotResponse& response)
{
    Q_Q(QObjectEndpoint);
    const QByteArray slotCallId = response.slotCallId();
    // Two tables are tried in turn: the calls the owner asked for, then the forwarded emissions.
    // An id in neither raises the error.
    const PendingSlotCalls::Answer answer = pendingSlotCalls.answerFromPeer(slotCallId);
    if (answer.pending) {
        if (response.succeeded())
            reportSlotResult(slotCallId, answer.handle, response.result());
        else
            reportSlotFailure(slotCallId, answer.handle, response.errorInfo());
        return;
    }
    if (signalTriggeredCalls.remove(slotCallId)) {
        // Nobody waits for the result of a forwarded signal, so success is silent, and so is a
        // receiver that has gone. Other errors surface as slotCallFailed.
        if (response.succeeded()
            || response.errorInfo() == makeErrorInfo(ConnectedReceiverNotFoundError))
            return;
        emit q->slotCallFailed(slotCallId, response.errorInfo(), true);
        return;
    }
    emit q->error(makeErrorInfo(InvalidMessageError));
}

void QObjectEndpointPrivate::handleConnectionResponse(const ConnectionResponse& response)
{
    Q_Q(QObjectEndpoint);
    const QByteArray connectionId = response.request().connectionId();
    const auto pending = pendingConnections.constFind(connectionId);
    if (pending == pendingConnections.cend()) {
        emit q->error(makeErrorInfo(InvalidMessageError));
        return;
    }
    // Copied before the erase, which destroys the element that pending points at.
    const ConnectionRequest request = *pending;
    pendingConnections.erase(pending);

    if (!response.succeeded()) {
        receivingConnections.remove(connectionId);
        emit q->connectionToRemoteObjectFailed(connectionId, response.errorInfo(), true);
        return;
    }

    // The peer has already accepted the connection, so it is asked to drop it before the owner
    // hears of the failure.
    const auto failWiring = [&](DisconnectionReason reason, ConnectionError code) {
        sendDisconnectionRequest(connectionId, reason);
        emit q->connectionToRemoteObjectFailed(connectionId, makeErrorInfo(code), true);
    };

    // Presence is tested now because a local object may have been destroyed while the answer was
    // under way. When both ends are here, the receiver's branch is taken.
    const bool receiverIsHere = isPresent(request.receiverObjectId());
    if (!receiverIsHere && !isPresent(request.senderObjectId())) {
        receivingConnections.remove(connectionId);
        return failWiring(DisconnectionReason::ObjectGone, InvalidObjectError);
    }

    if (receiverIsHere) {
        // The look-up is dereferenced without a test for the end, so it relies on isPresent()
        // having just found this id.
        const EndpointObject& receiver = *objects.constFind(request.receiverObjectId());
        const QByteArray normalizedSlot = parseMethodSignature(request.slot()).normalizedSignature;
        if (receiver.indexOfRemoteSlot(normalizedSlot) == -1)
            return failWiring(DisconnectionReason::WiringFailed, InvalidSlotError);
        receivingConnections.insert(connectionId, { request.receiverObjectId(), normalizedSlot });
    } else {
        const QByteArray normalizedSignal
            = parseMethodSignature(request.signal()).normalizedSignature;
        const int signalIndex
            = objects.constFind(request.senderObjectId())->indexOfRemoteSignal(normalizedSignal);
        // The order matters: an index of -1 never reaches watchConnectedSignal(), whose own
        // failure is reported as the same error.
        if (signalIndex == -1 || !watchConnectedSignal(request, signalIndex))
            return failWiring(DisconnectionReason::WiringFailed, InvalidSignalError);
    }

    emit q->connectedToRemoteObject(connectionId, true);
}

void QObjectEndpointPrivate::handleDisconnectionResponse(const DisconnectionResponse& response)
{
    Q_Q(QObjectEndpoint);
    const QByteArray connectionId = response.connectionId();
    // The connection's local entries went before the request was sent, so only the pending mark is
    // left to clear.
    if (!pendingDisconnections.remove(connectionId)) {
        emit q->error(makeErrorInfo(InvalidMessageError));
        return;
    }
    emit q->disconnectedFromRemoteObject(connectionId, true);
}

} // namespace Vorn
