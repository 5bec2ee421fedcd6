#include "QObjectEndpoint.h"

#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectionResponse.h"
#include "DataStream.h"
#include "DisconnectionRequest.h"
#include "DisconnectionResponse.h"
#include "DynamicConnectedSignalPrivate.h"
#include "IConnectionInformationFactory.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiateQObjectResponse.h"
#include "InstantiatedQObjectDestroyedEvent.h"
#include "Messenger.h"
#include "MethodSignature.h"
#include "QObjectEndpoint_p.h"
#include "Types.h"

#include <QBuffer>
#include <QMetaObject>
#include <QMetaType>

#include <qfloat16.h>

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

// Nested lists, maps and hashes deeper than this are not looked into; a peer's reader would
// refuse them long before.
const int maximumCheckedNesting = 64;

std::optional<ConnectionError> finiteOrRefused(bool finite)
{
    return finite ? std::nullopt : std::optional<ConnectionError>(NonFiniteValueError);
}

// Whether the value of a registered run-time type (a container such as QVector<double>, or an
// application's type with its own stream helper) writes completely. Its helper may hand the
// stream a real that is not finite, which the writer refuses; the courier would then drop the
// message and its answer would never come. A memory device never fails a write, so a failure
// here is such a refusal (or the helper's own, which is reported the same way).
bool writesWhole(const QVariant& value)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    DataStream stream(&buffer);
    stream << value;
    return stream.status();
}

std::optional<ConnectionError> travelRefusalAt(const QVariant& value, int depth)
{
    if (!value.isValid())
        return std::nullopt;
    if (depth > maximumCheckedNesting)
        return UnregisteredArgumentError;
    const auto firstRefusalOf = [depth](const auto& values) -> std::optional<ConnectionError> {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (const std::optional<ConnectionError> refusal = travelRefusalAt(*it, depth + 1))
                return refusal;
        }
        return std::nullopt;
    };
    const int typeId = value.userType();
    switch (typeId) {
    case QMetaType::QVariant:
        return UnregisteredArgumentError;
    case QMetaType::QVariantList:
        return firstRefusalOf(value.toList());
    case QMetaType::QVariantMap:
        return firstRefusalOf(value.toMap());
    case QMetaType::QVariantHash:
        return firstRefusalOf(value.toHash());
    case QMetaType::Double:
        return finiteOrRefused(std::isfinite(*static_cast<const double*>(value.constData())));
    case QMetaType::Float:
        return finiteOrRefused(std::isfinite(*static_cast<const float*>(value.constData())));
    default:
        if (typeId == qMetaTypeId<qfloat16>())
            return finiteOrRefused(qIsFinite(*static_cast<const qfloat16*>(value.constData())));
        if (!isTypeIdRegistered(typeId))
            return UnregisteredArgumentError;
        if (typeId >= QMetaType::User && !writesWhole(value))
            return NonFiniteValueError;
        return std::nullopt;
    }
}

// The parameter types of a normalised signature, split at the commas outside angle brackets.
QList<QByteArray> parameterTypesOf(const QByteArray& normalizedSignature)
{
    QList<QByteArray> types;
    const int open = normalizedSignature.indexOf('(');
    const int close = normalizedSignature.lastIndexOf(')');
    // Without a proper pair of parentheses the list is empty, as for a method without parameters.
    if (open < 0 || close <= open)
        return types;
    int nesting = 0;
    int start = open + 1;
    for (int i = open + 1; i < close; ++i) {
        const char c = normalizedSignature.at(i);
        if (c == '<')
            ++nesting;
        else if (c == '>')
            --nesting;
        else if (c == ',' && nesting == 0) {
            // In f(int,QMap<int,bool>) the comma at 5 ends the type that starts at 2, giving three
            // characters; the comma inside the brackets is met at nesting 1 and skipped.
            types.append(normalizedSignature.mid(start, i - start));
            start = i + 1;
        }
    }
    // The last type has no comma behind it. For f() start equals close and nothing is appended.
    if (close > start)
        types.append(normalizedSignature.mid(start, close - start));
    return types;
}

// An emission of such a signal could never be written to the peer.
bool hasQVariantParameter(const QByteArray& normalizedSignature)
{
    const QList<QByteArray> types = parameterTypesOf(normalizedSignature);
    for (const QByteArray& type : types) {
        // Ids are compared rather than names, so another name that the meta-type system resolves
        // to QVariant is caught too.
        if (QMetaType::type(integralTypename(type).constData()) == QMetaType::QVariant)
            return true;
    }
    return false;
}

// Each message type gets its own static, so messageTypeId runs once per type and later comparisons
// read a stored number.
template<typename T> int typeIdOf()
{
    static const int id = messageTypeId<T>();
    return id;
}

} // namespace

std::optional<ConnectionError> travelRefusalOf(const QVariant& value)
{
    return travelRefusalAt(value, 0);
}

QObjectEndpointPrivate::QObjectEndpointPrivate(
    QObjectEndpoint* q, const Server::RemoteObjectRepository& registry,
    QSharedPointer<Messenger> messenger, QSharedPointer<IConnectionInformationFactory> factory)
    : q_ptr(q)
    , id(generateId())
    , registry(registry)
    , messenger(std::move(messenger))
    , connectionInformationFactory(std::move(factory))
{ }

QObjectEndpoint::QObjectEndpoint(
    const Server::RemoteObjectRepository& registry, QSharedPointer<Messenger> messenger,
    QSharedPointer<IConnectionInformationFactory> connectionInformationFactory)
    : d_ptr(new QObjectEndpointPrivate(this, registry, std::move(messenger),
                                       std::move(connectionInformationFactory)))
{
    Q_D(QObjectEndpoint);
    if (!d->messenger)
        qFatal("Messenger is null.");
    if (!d->connectionInformationFactory)
        qFatal("Connection information factory is null.");

    d->messenger->setReader(this);
    connect(d->messenger.data(), &Messenger::finished, this, &QObjectEndpoint::finished);
    connect(d->messenger.data(), &Messenger::error, this, &QObjectEndpoint::error);
}

QObjectEndpoint::~QObjectEndpoint()
{
    Q_D(QObjectEndpoint);
    // The objects created for the peer go with the endpoint. Local objects belong to the
    // application and may live in other threads; their connections to this endpoint end with
    // its QObject part.
    const QHash<QByteArray, EndpointObject> objects = d->objects;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (!it->tagged)
            continue;
        if (it->object) {
            disconnect(it->object, nullptr, this, nullptr);
            const auto running = std::find_if(
                d->slotInvocations.cbegin(), d->slotInvocations.cend(),
                [&](const SlotInvocation* invocation) { return invocation->object == it->object; });
            // A slot of the object is still on the stack: deleting the object in the event loop
            // that slot runs would pull the object out from under it.
            if (running != d->slotInvocations.cend())
                (*running)->deleteWhenReturned = true;
            else
                it->object->deleteLater();
        }
        emit instantiatedQObjectDestroyed(it.key(), true);
    }
    for (const QSharedPointer<ConnectedSignalPrivate>& connectedSignal :
         std::as_const(d->connectedSignals))
        disconnect(connectedSignal.data(), nullptr, this, nullptr);

    emit endpointDestroyed(this);

    d->messenger->setReader(nullptr);
    disconnect(d->messenger.data(), nullptr, this, nullptr);
}

QByteArray QObjectEndpoint::id() const
{
    Q_D(const QObjectEndpoint);
    return d->id;
}

QSharedPointer<Messenger> QObjectEndpoint::messenger() const
{
    Q_D(const QObjectEndpoint);
    return d->messenger;
}

// Hands out the set itself, not a copy: callers change the endpoint's state directly, and the
// reference is valid only while the endpoint lives.
QSet<QByteArray>& QObjectEndpoint::pendingInstantiations()
{
    Q_D(QObjectEndpoint);
    return d->pendingInstantiations;
}

void QObjectEndpoint::onReceivedMessage(const QVariant& message)
{
    Q_D(QObjectEndpoint);
    // The type ids are obtained at run time and cannot be case labels, hence the chain of
    // comparisons. A message that matches none of them only raises the error signal here.
    const int type = message.userType();
    if (type == typeIdOf<InstantiateQObjectRequest>())
        d->handleInstantiateQObjectRequest(message.value<InstantiateQObjectRequest>());
    else if (type == typeIdOf<InstantiateQObjectResponse>())
        d->handleInstantiateQObjectResponse(message.value<InstantiateQObjectResponse>());
    else if (type == typeIdOf<InstantiatedQObjectDestroyedEvent>())
        d->handleInstantiatedQObjectDestroyedEvent(
            message.value<InstantiatedQObjectDestroyedEvent>());
    else if (type == typeIdOf<CallSlotRequest>())
        d->handleCallSlotRequest(message.value<CallSlotRequest>());
    else if (type == typeIdOf<CallSlotResponse>())
        d->handleCallSlotResponse(message.value<CallSlotResponse>());
    else if (type == typeIdOf<ConnectionRequest>())
        d->handleConnectionRequest(message.value<ConnectionRequest>());
    else if (type == typeIdOf<ConnectionResponse>())
        d->handleConnectionResponse(message.value<ConnectionResponse>());
    else if (type == typeIdOf<DisconnectionRequest>())
        d->handleDisconnectionRequest(message.value<DisconnectionRequest>());
    else if (type == typeIdOf<DisconnectionResponse>())
        d->handleDisconnectionResponse(message.value<DisconnectionResponse>());
    else
        emit error(makeErrorInfo(InvalidMessageError));
}

void QObjectEndpointPrivate::send(const QVariant& message)
{
    messenger->sendMessage(message);
}

void QObjectEndpointPrivate::sendDisconnectionRequest(const QByteArray& connectionId,
                                                      DisconnectionReason reason)
{
    // Recorded before the request is sent, so the id is already in place if sending leads to an
    // answer at once.
    pendingDisconnections.insert(connectionId);
    send(QVariant::fromValue(DisconnectionRequest(connectionId, quint16(reason))));
}

void QObjectEndpointPrivate::queueFailure(const char* signalName, const QByteArray& id,
                                          ConnectionError error)
{
    Q_Q(QObjectEndpoint);
    // Queued, so the signal is emitted from the event loop after the caller has returned, even
    // when the failure is found at once. The call goes by name: the signal must take exactly these
    // argument types, and ErrorInfo must be known to the meta-type system to be copied into the
    // event.
    QMetaObject::invokeMethod(q, signalName, Qt::QueuedConnection, Q_ARG(QByteArray, id),
                              Q_ARG(Vorn::ErrorInfo, makeErrorInfo(error)), Q_ARG(bool, true));
}

bool QObjectEndpointPrivate::isReachable(const QByteArray& objectId, LocalObjects reachable) const
{
    const auto it = objects.constFind(objectId);
    if (it == objects.cend())
        return false;
    // Objects created for the peer are reachable in either mode, local ones only with
    // LocalObjects::All.
    return reachable == LocalObjects::All || it->tagged;
}

bool QObjectEndpointPrivate::isPresent(const QByteArray& objectId) const
{
    const auto it = objects.constFind(objectId);
    if (it == objects.cend())
        return false;
    // A local object belongs to the application and can vanish while its entry remains, so its
    // guard decides. For a tagged object the entry is enough.
    return it->tagged || !localObjectGuards.value(objectId).isNull();
}

// The tests run in a fixed order and the first failure decides the error. passed is set only at
// the end, so the normalised texts are filled in only for a request that met every test.
ConnectionCheck QObjectEndpointPrivate::checkConnection(const ConnectionRequest& request,
                                                        LocalObjects reachable) const
{
    ConnectionCheck check;
    const bool senderIsLocal = isReachable(request.senderObjectId(), reachable);
    const bool receiverIsLocal = isReachable(request.receiverObjectId(), reachable);
    // Exactly one end must be here. Two equal answers mean that both objects are local or that
    // neither is, and the request is refused.
    if (senderIsLocal == receiverIsLocal) {
        check.error = InvalidMessageError;
        return check;
    }
    check.senderIsLocal = senderIsLocal;

    const MethodSignature signal = parseMethodSignature(request.signal());
    if (signal.normalizedSignature.isEmpty() || !signal.isSignal
        || hasQVariantParameter(signal.normalizedSignature)) {
        check.error = InvalidSignalError;
        return check;
    }
    const MethodSignature slot = parseMethodSignature(request.slot());
    // isSlot is tested as well because a text with the signal digit also parses without error.
    if (slot.normalizedSignature.isEmpty() || !slot.isSlot) {
        check.error = InvalidSlotError;
        return check;
    }
    // The slot may take fewer arguments than the signal: valueChanged(int) fits refresh() but not
    // setText(QString).
    if (!QMetaObject::checkConnectArgs(signal.normalizedSignature.constData(),
                                       slot.normalizedSignature.constData())) {
        check.error = SignalIncompatibleToSlotError;
        return check;
    }
    // Only the local end can be looked up, where -1 means that the object does not offer the
    // method. For the remote end the syntax and the arguments are all that is checked here.
    if (senderIsLocal) {
        if (objects.value(request.senderObjectId()).indexOfRemoteSignal(signal.normalizedSignature)
            == -1) {
            check.error = InvalidSignalError;
            return check;
        }
    } else if (objects.value(request.receiverObjectId()).indexOfRemoteSlot(slot.normalizedSignature)
               == -1) {
        check.error = InvalidSlotError;
        return check;
    }

    check.passed = true;
    check.normalizedSignal = signal.normalizedSignature;
    check.normalizedSlot = slot.normalizedSignature;
    return check;
}

// Creates the watcher for a connection whose sender is local. It is given the signal and slot
// texts as the request wrote them, while signalIndex says which signal to watch.
bool QObjectEndpointPrivate::watchConnectedSignal(const ConnectionRequest& request, int signalIndex)
{
    Q_Q(QObjectEndpoint);
    QObject* emitter = objects.value(request.senderObjectId()).object;
    QSharedPointer<DynamicConnectedSignalPrivate> connectedSignal(new DynamicConnectedSignalPrivate(
        emitter, signalIndex, request.connectionId(), request.senderObjectId(), request.signal(),
        request.receiverObjectId(), request.slot()));
    // Nothing has been entered or connected yet, so returning simply releases the watcher.
    if (!connectedSignal->watching)
        return false;

    // The hash keeps the watcher alive after this method returns; the connection id is the key
    // under which it is found again.
    connectedSignals.insert(request.connectionId(), connectedSignal);
    QObject::connect(connectedSignal.data(), &ConnectedSignalPrivate::connectedSignalEmitted, q,
                     &QObjectEndpoint::forwardConnectedSignal);
    QObject::connect(connectedSignal.data(), &ConnectedSignalPrivate::emitterDestroyed, q,
                     &QObjectEndpoint::onConnectionLost);
    return true;
}

// Remembers the normalised form of slot texts, so that repeated calls of the same slot skip the
// parsing.
QByteArray QObjectEndpointPrivate::normalizedSlotOfCall(const QByteArray& slotText)
{
    // Keeps texts sent by a peer from piling up: once 32 are stored, the next call empties the
    // cache and starts afresh. This comes before the lookup because clearing would invalidate the
    // iterator.
    if (signatureCache.size() > 31)
        signatureCache.clear();
    const auto cached = signatureCache.constFind(slotText);
    if (cached != signatureCache.cend())
        return *cached;

    const MethodSignature slot = parseMethodSignature(slotText);
    // A refused text gives an empty result and is not stored, so it is parsed again when it
    // returns.
    if (slot.normalizedSignature.isEmpty() || !slot.isSlot)
        return QByteArray();
    signatureCache.insert(slotText, slot.normalizedSignature);
    return slot.normalizedSignature;
}

} // namespace Vorn
