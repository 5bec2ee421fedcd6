/*
 * Carries one remote object through its states on top of its endpoint. Requests made before the
 * instantiation answer wait in m_pending, later ones go straight to the endpoint, and a closed
 * object ignores them. Each connection sent is filed under the id that the endpoint returns, in
 * one table per direction, until its failure or its end takes it out. Slot calls need no table:
 * their weak handle travels with the request and comes back with the answer. Signals emitted here
 * run user code that may destroy this object, so emitting comes last or behind a QPointer check.
 */
#include "RemoteObjectInternal.h"

#include "QObjectEndpoint.h"
#include "RemoteObjectConnection.h"
#include "RemoteSlotResponse.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace Vorn::Client {

namespace {

// Both sides are normalized, so spelling differences do not matter: a connection made with
// SLOT(f(const QString&)) is also found by SLOT(f(QString)).
bool signaturesMatch(const QByteArray& stored, const char* given)
{
    return QMetaObject::normalizedSignature(stored.constData())
        == QMetaObject::normalizedSignature(given);
}

// The QPointer is null once the caller has dropped the handle, and the outcome is then discarded.
// The two functions below follow the same rule.
void tellConnected(const QPointer<RemoteObjectConnection>& handle)
{
    if (handle)
        emit handle->connected();
}

void tellDisconnected(const QPointer<RemoteObjectConnection>& handle)
{
    if (handle)
        emit handle->disconnected();
}

void tellFailed(const QPointer<RemoteObjectConnection>& handle, Vorn::ErrorInfo errorInfo)
{
    if (handle)
        emit handle->failed(errorInfo);
}

} // namespace

RemoteObjectInternal::RemoteObjectInternal(const QSharedPointer<QObjectEndpoint>& endpoint,
                                           const QByteArray& className)
    : m_endpoint(endpoint)
    , m_className(className)
{
    listenToEndpoint();
}

RemoteObjectInternal::~RemoteObjectInternal()
{
    // Has to come first: the endpoint is shared and may outlive this object, and its answer reader
    // is a plain pointer that Qt does not clear as it does signal connections.
    stopListeningToEndpoint();
    m_pending.clear();
    m_localToRemote.clear();
    m_remoteToLocal.clear();
    m_className.clear();
    m_objectId.clear();
    // The endpoint's own teardown lets the server know.
    m_endpoint.reset();
}

void RemoteObjectInternal::listenToEndpoint()
{
    QObjectEndpoint* endpoint = m_endpoint.data();
    if (!endpoint)
        return;
    // The endpoint pair standing (its connected()) changes nothing here: the instantiation
    // answer does.
    connect(endpoint, &QObjectEndpoint::instantiatedQObject, this,
            &RemoteObjectInternal::onInstantiated);
    connect(endpoint, &QObjectEndpoint::qObjectInstantiationFailed, this,
            &RemoteObjectInternal::onInstantiationFailed);
    connect(endpoint, &QObjectEndpoint::instantiatedQObjectDestroyed, this,
            &RemoteObjectInternal::onInstantiatedQObjectDestroyed);
    // Slot answers arrive as direct calls to readSlotResult and readSlotFailure, not as signals,
    // so this registration has to be undone separately from the connections.
    endpoint->setSlotCallAnswerReader(this);
    connect(endpoint, &QObjectEndpoint::connectedToRemoteObject, this,
            &RemoteObjectInternal::onConnectedToRemoteObject);
    connect(endpoint, &QObjectEndpoint::connectionToRemoteObjectFailed, this,
            &RemoteObjectInternal::onConnectionToRemoteObjectFailed);
    connect(endpoint, &QObjectEndpoint::disconnectedFromRemoteObject, this,
            &RemoteObjectInternal::onDisconnectedFromRemoteObject);
    connect(endpoint, &QObjectEndpoint::error, this, &RemoteObjectInternal::onEndpointError);
    connect(endpoint, &QObjectEndpoint::finished, this, &RemoteObjectInternal::onEndpointFinished);
}

// May run more than once, for instance from a handler and again from the destructor; the repeat
// finds nothing left to undo. Handlers that end the object call it before they emit, so nothing
// further from the endpoint reaches this object.
void RemoteObjectInternal::stopListeningToEndpoint()
{
    if (!m_endpoint)
        return;
    m_endpoint->setSlotCallAnswerReader(nullptr);
    disconnect(m_endpoint.data(), nullptr, this, nullptr);
}

void RemoteObjectInternal::callRemoteSlot(const QWeakPointer<QObject>& handle, const char* slotName,
                                          const QVector<QVariant>& arguments)
{
    switch (m_state) {
    // The call needs the remote object's id, so it waits here. The name is copied, because the
    // caller's text need not live until the request is sent.
    case WaitingForInstantiation: {
        PendingRequest request;
        request.kind = SlotCall;
        request.slotResponse = handle;
        request.slotName = slotName;
        request.arguments = arguments;
        m_pending.append(request);
        return;
    }
    case Instantiated:
        sendSlotCall(handle, slotName, arguments);
        return;
    case Closed:
        return;
    }
}

void RemoteObjectInternal::connectLocalSignal(RemoteObjectConnection* handle, QObject* sender,
                                              const char* signal, const char* slot)
{
    connectSignal(LocalSignalToRemoteSlot, handle, sender, signal, slot);
}

void RemoteObjectInternal::connectRemoteSignal(RemoteObjectConnection* handle, const char* signal,
                                               QObject* receiver, const char* slot)
{
    connectSignal(RemoteSignalToLocalSlot, handle, receiver, signal, slot);
}

// Shared by both directions; kind tells which end localObject is and later which table the record
// goes into.
void RemoteObjectInternal::connectSignal(PendingRequestKind kind, RemoteObjectConnection* handle,
                                         QObject* localObject, const char* signal, const char* slot)
{
    ConnectionRecord record;
    record.handle = handle;
    record.localObject = localObject;
    record.signal = signal;
    record.slot = slot;
    switch (m_state) {
    case WaitingForInstantiation: {
        PendingRequest request;
        request.kind = kind;
        request.connection = record;
        // Connections and slot calls share one list, which keeps their order: connecting
        // valueChanged and then calling accumulate sends the connection first, so the announcement
        // is not missed.
        m_pending.append(request);
        return;
    }
    case Instantiated:
        sendConnection(kind, record);
        return;
    case Closed:
        return;
    }
}

void RemoteObjectInternal::disconnectLocalSignal(QObject* sender, const char* signal,
                                                 const char* slot)
{
    disconnectMatching(LocalSignalToRemoteSlot, m_localToRemote, sender, signal, slot);
}

void RemoteObjectInternal::disconnectRemoteSignal(const char* signal, QObject* receiver,
                                                  const char* slot)
{
    disconnectMatching(RemoteSignalToLocalSlot, m_remoteToLocal, receiver, signal, slot);
}

// Ends every connection of the given kind whose local object, signal and slot all match. What that
// takes depends on how far each one has come: still kept here, sent but unanswered, or
// established.
void RemoteObjectInternal::disconnectMatching(PendingRequestKind kind,
                                              QHash<QByteArray, ConnectionRecord>& table,
                                              QObject* localObject, const char* signal,
                                              const char* slot)
{
    const auto matches = [&](const ConnectionRecord& record) {
        return record.localObject.data() == localObject && signaturesMatch(record.signal, signal)
            && signaturesMatch(record.slot, slot);
    };

    switch (m_state) {
    case WaitingForInstantiation:
        // The server has not heard of these requests, so removing them is enough, and their
        // handles are not told. The kind is compared first because a slot call carries no
        // connection to match. The remaining requests keep their order.
        m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                       [&](const PendingRequest& request) {
                                           return request.kind == kind
                                               && matches(request.connection);
                                       }),
                        m_pending.end());
        return;
    case Instantiated: {
        // Collected first: the endpoint may answer within the call.
        QList<QByteArray> established;
        for (auto it = table.begin(); it != table.end(); ++it) {
            if (!matches(it.value()))
                continue;
            // An unanswered connection cannot be ended yet, so it is only marked. For a connect
            // followed at once by a disconnect, established is still false; when the answer comes,
            // onConnectedToRemoteObject sees the mark and asks for the disconnection. In both
            // cases the record stays in the table until the endpoint reports the end.
            if (it->established)
                established.append(it.key());
            else
                it->disconnectRequested = true;
        }
        for (const QByteArray& connectionId : qAsConst(established)) {
            if (m_endpoint)
                m_endpoint->requestDisconnection(connectionId);
        }
        return;
    }
    case Closed:
        return;
    }
}

void RemoteObjectInternal::sendSlotCall(const QWeakPointer<QObject>& handle, const char* slotName,
                                        const QVector<QVariant>& arguments)
{
    // Sent even when its handle has been dropped: the caller asked for the call itself.
    m_endpoint->requestSlotCall(m_objectId, slotName, arguments, handle);
}

// The local object is the sender of a local signal and the receiver of a remote one.
void RemoteObjectInternal::sendConnection(PendingRequestKind kind, const ConnectionRecord& record)
{
    // The local id stands in the sender's place for a local signal and in the receiver's place for
    // a remote one, with m_objectId at the other end. The returned connection id is the key by
    // which later answers find the record.
    const QByteArray localId = m_endpoint->addLocalObject(record.localObject.data());
    if (kind == LocalSignalToRemoteSlot) {
        const QByteArray connectionId
            = m_endpoint->requestConnection(localId, record.signal, m_objectId, record.slot);
        m_localToRemote.insert(connectionId, record);
    } else {
        const QByteArray connectionId
            = m_endpoint->requestConnection(m_objectId, record.signal, localId, record.slot);
        m_remoteToLocal.insert(connectionId, record);
    }
}

void RemoteObjectInternal::flushPending()
{
    // The list is emptied before anything is sent, so the loop runs over its own copy. The state
    // is already Instantiated by then, so a request made meanwhile goes out directly and does not
    // land in m_pending.
    const QList<PendingRequest> pending = std::exchange(m_pending, {});
    for (const PendingRequest& request : pending) {
        switch (request.kind) {
        case SlotCall:
            sendSlotCall(request.slotResponse, request.slotName.constData(), request.arguments);
            break;
        case LocalSignalToRemoteSlot:
        case RemoteSignalToLocalSlot:
            // The local object may have been destroyed during the wait; its connection is then
            // skipped. Slot calls have no such condition and are sent regardless.
            if (request.connection.localObject)
                sendConnection(request.kind, request.connection);
            break;
        }
    }
}

// Answers carry only the connection id, not the direction, so both tables are searched. An unknown
// id gives null, and the handlers then ignore the answer.
QHash<QByteArray, ConnectionRecord>* RemoteObjectInternal::tableOf(const QByteArray& connectionId)
{
    if (m_localToRemote.contains(connectionId))
        return &m_localToRemote;
    if (m_remoteToLocal.contains(connectionId))
        return &m_remoteToLocal;
    return nullptr;
}

void RemoteObjectInternal::onInstantiated()
{
    if (m_state != WaitingForInstantiation)
        return;
    // The order matters: with the state set first, later requests bypass the list, and flushing
    // before connected() puts the kept requests ahead of those that a slot of connected() makes.
    // The signal comes last because such a slot may delete this object.
    m_state = Instantiated;
    flushPending();
    emit connected();
}

void RemoteObjectInternal::onInstantiationFailed(const QByteArray& objectId,
                                                 Vorn::ErrorInfo errorInfo)
{
    Q_UNUSED(objectId)
    if (m_state != WaitingForInstantiation)
        return;
    // The kept requests can no longer be sent and are dropped without a signal on their handles.
    // Closing before the report makes requests from a slot of error() be ignored instead of kept.
    m_pending.clear();
    m_state = Closed;
    stopListeningToEndpoint();
    reportErrorAndDisconnected(errorInfo);
}

// The end of the instance on the server is not an error, so disconnected() is emitted alone, with
// the state already closed.
void RemoteObjectInternal::onInstantiatedQObjectDestroyed()
{
    stopListeningToEndpoint();
    m_state = Closed;
    emit disconnected();
}

// Only this object gives its endpoint handles, all of them slot-call handles.
void RemoteObjectInternal::readSlotResult(QObject* handle, const QVariant& result)
{
    if (handle)
        emit static_cast<RemoteSlotResponse*>(handle)->responded(result);
}

// Concerns this one call only: the state stays as it is, and other calls and connections go on.
void RemoteObjectInternal::readSlotFailure(QObject* handle, const Vorn::ErrorInfo& errorInfo)
{
    if (handle)
        emit static_cast<RemoteSlotResponse*>(handle)->failed(errorInfo);
}

void RemoteObjectInternal::onConnectedToRemoteObject(const QByteArray& connectionId)
{
    QHash<QByteArray, ConnectionRecord>* table = tableOf(connectionId);
    if (!table)
        return;
    // tableOf has found the id in this table, so the lookup cannot insert an empty record.
    ConnectionRecord& record = (*table)[connectionId];
    record.established = true;
    // Read before the handle is told: a slot of the user's may wait in an event loop of its own,
    // in which the connection can end and take the record with it, or the remote object can go
    // and take this object with it; the endpoint's teardown then ends the connection.
    const bool disconnectRequested = record.disconnectRequested;
    const QPointer<RemoteObjectConnection> handle = record.handle;
    const QPointer<RemoteObjectInternal> self(this);
    tellConnected(handle);
    if (disconnectRequested && self && m_endpoint)
        m_endpoint->requestDisconnection(connectionId);
}

void RemoteObjectInternal::onConnectionToRemoteObjectFailed(const QByteArray& connectionId,
                                                            Vorn::ErrorInfo errorInfo)
{
    QHash<QByteArray, ConnectionRecord>* table = tableOf(connectionId);
    if (!table)
        return;
    // take() removes the record before the handle is told, so a slot that disconnects or connects
    // again meanwhile no longer meets the failed connection and cannot disturb a record in use.
    tellFailed(table->take(connectionId).handle, errorInfo);
}

void RemoteObjectInternal::onDisconnectedFromRemoteObject(const QByteArray& connectionId)
{
    QHash<QByteArray, ConnectionRecord>* table = tableOf(connectionId);
    if (!table)
        return;
    tellDisconnected(table->take(connectionId).handle);
}

void RemoteObjectInternal::onEndpointError(Vorn::ErrorInfo errorInfo)
{
    // Stops first, so that a finished() following the error does not emit disconnected() a second
    // time.
    stopListeningToEndpoint();
    reportErrorAndDisconnected(errorInfo);
}

void RemoteObjectInternal::reportErrorAndDisconnected(Vorn::ErrorInfo errorInfo)
{
    // A slot of the user's may delete the remote object and wait in an event loop of its own, in
    // which this object goes with it.
    const QPointer<RemoteObjectInternal> self(this);
    emit error(errorInfo);
    if (self)
        emit disconnected();
}

// The endpoint ended without an error, so disconnected() is the whole report.
void RemoteObjectInternal::onEndpointFinished()
{
    stopListeningToEndpoint();
    emit disconnected();
}

} // namespace Vorn::Client
