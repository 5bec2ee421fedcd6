// The answering side of QObjectEndpoint: the peer's instantiation, slot-call, connection and
// disconnection requests. Every instantiation, slot-call and connection request is answered
// exactly once.

#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectionResponse.h"
#include "DisconnectionRequest.h"
#include "DisconnectionResponse.h"
#include "IConnectionInformationFactory.h"
#include "IRegisteredRemoteObject.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiateQObjectResponse.h"
#include "MessageArguments.h"
#include "MetaMethodInfo.h"
#include "QObjectEndpoint_p.h"
#include "Types.h"

#include <QGenericArgument>
#include <QMetaObject>
#include <QMetaType>
#include <QPointer>

#include <array>

namespace Vorn {

namespace {

using GenericArguments = std::array<QGenericArgument, maximumCallArguments>;

// One generic argument per value, pointing into the values themselves; the rest stay empty.
GenericArguments genericArgumentsOf(const QVector<QVariant>& arguments)
{
    GenericArguments generic;
    for (int i = 0; i < arguments.size() && i < maximumCallArguments; ++i)
        generic[i] = QGenericArgument(arguments.at(i).typeName(), arguments.at(i).constData());
    return generic;
}

static_assert(maximumCallArguments == 10, "invokeWith passes exactly ten generic arguments");

bool invokeWith(const QMetaMethod& method, QObject* object,
                const QGenericReturnArgument& returnArgument, const GenericArguments& a)
{
    return method.invoke(object, Qt::DirectConnection, returnArgument, a[0], a[1], a[2], a[3], a[4],
                         a[5], a[6], a[7], a[8], a[9]);
}

bool argumentsFit(const QMetaMethod& method, const QVector<QVariant>& arguments)
{
    if (arguments.size() < method.parameterCount())
        return false;
    for (int i = 0; i < method.parameterCount(); ++i) {
        if (arguments.at(i).userType() != method.parameterType(i))
            return false;
    }
    return true;
}

// The class name that a request names counts up to its first zero byte.
QByteArray requestedClassName(const QByteArray& className)
{
    const int zero = className.indexOf('\0');
    return zero < 0 ? className : className.left(zero);
}

} // namespace

namespace {

// The answer echoes the request, of which the peer reads back only the object id. A constructor
// argument that the writer refuses (a float that a finite double beyond its range saturated to
// infinity on reading) would make the whole answer unwritable, and the peer would wait for it
// forever, so such an argument is left out of the echo.
InstantiateQObjectRequest echoOf(const InstantiateQObjectRequest& request)
{
    if (!travelRefusalOf(request.argument()))
        return request;
    return InstantiateQObjectRequest(request.className(), request.objectId(), request.url(),
                                     QVariant());
}

} // namespace

void QObjectEndpointPrivate::handleInstantiateQObjectRequest(
    const InstantiateQObjectRequest& request)
{
    Q_Q(QObjectEndpoint);
    const QByteArray objectId = request.objectId();
    const auto refuse = [&](ConnectionError code) {
        const ErrorInfo errorInfo = makeErrorInfo(code);
        send(QVariant::fromValue(InstantiateQObjectResponse(false, errorInfo, echoOf(request))));
        emit q->qObjectInstantiationFailed(objectId, errorInfo, false);
    };

    if (!isValidId(objectId) || objects.contains(objectId))
        return refuse(InvalidMessageError);

    const Server::RepositoryEntry entry
        = Server::RemoteObjectRepository::find(registry, request.url());
    if (entry.kind != Server::RepositoryEntry::RemoteObjectKind || !entry.registeredObject)
        return refuse(RemoteObjectNotFoundError);
    const QMetaObject* metaObject = entry.registeredObject->metaObject();
    if (!metaObject
        || QByteArray(metaObject->className()) != requestedClassName(request.className()))
        return refuse(RemoteObjectNotFoundError);

    // The object library's code must not take the connection down with it: a factory that
    // throws or creates nothing has found no object to serve.
    QPointer<QObjectEndpoint> self(q);
    QObject* object = nullptr;
    try {
        object = entry.registeredObject->createInstance(
            connectionInformationFactory->create(request.argument()));
    } catch (...) {
        object = nullptr;
    }
    // The factory may have spun an event loop in which the endpoint went away; the object would
    // then belong to nobody.
    if (!self) {
        if (object)
            object->deleteLater();
        return;
    }
    if (!object)
        return refuse(RemoteObjectNotFoundError);

    objects.insert(objectId, EndpointObject(true, object));
    QObject::connect(object, &QObject::destroyed, q,
                     &QObjectEndpoint::onInstantiatedQObjectDestroyed);
    instantiatedObjects.insert(objectId);

    send(QVariant::fromValue(InstantiateQObjectResponse(true, ErrorInfo(), echoOf(request))));
    emit q->instantiatedQObject(objectId, false);
}

void QObjectEndpointPrivate::refuseSlotCall(const CallSlotRequest& request, ConnectionError error)
{
    Q_Q(QObjectEndpoint);
    const ErrorInfo errorInfo = makeErrorInfo(error);
    send(QVariant::fromValue(
        CallSlotResponse(false, request.objectId(), request.slotCallId(), QVariant(), errorInfo)));
    emit q->slotCallFailed(request.slotCallId(), errorInfo, false);
}

void QObjectEndpointPrivate::handleCallSlotRequest(const CallSlotRequest& request)
{
    Q_Q(QObjectEndpoint);
    const QByteArray objectId = request.objectId();
    const QByteArray slotCallId = request.slotCallId();
    const QByteArray connectionId = request.connectionId();

    if (!isValidRepeatedId(objectId, lastValidCalledObjectId) || !isValidId(slotCallId))
        return refuseSlotCall(request, InvalidMessageError);

    ReceivingConnection receivingConnection;
    const bool throughConnection = !connectionId.isEmpty();
    if (throughConnection) {
        if (!isValidRepeatedId(connectionId, lastValidCallingConnectionId))
            return refuseSlotCall(request, InvalidMessageError);
        const auto it = receivingConnections.constFind(connectionId);
        if (it == receivingConnections.cend())
            return refuseSlotCall(request, ConnectedReceiverNotFoundError);
        receivingConnection = *it;
    }

    const auto objectIt = objects.constFind(objectId);
    if (objectIt == objects.cend())
        return refuseSlotCall(request, InvalidMessageError);
    // Copied out: the invoked slot may change the table.
    QObject* const object = objectIt->object;
    const bool tagged = objectIt->tagged;

    const QByteArray normalizedSlot = normalizedSlotOfCall(request.slot());
    if (normalizedSlot.isEmpty())
        return refuseSlotCall(request, InvalidMessageError);

    // A local object is no published object: the peer reaches it only through a connection
    // that this endpoint asked for, with the slot it asked for.
    if (!tagged
        && (!throughConnection || receivingConnection.receiverObjectId != objectId
            || receivingConnection.normalizedSlot != normalizedSlot))
        return refuseSlotCall(request, ConnectedReceiverNotFoundError);

    const int methodIndex = objectIt->indexOfRemoteSlot(normalizedSlot);
    if (methodIndex == -1 || !object)
        return refuseSlotCall(request, RemoteSlotNotFoundError);
    QPointer<QObject> localObject;
    if (!tagged) {
        localObject = localObjectGuards.value(objectId);
        if (!localObject)
            return refuseSlotCall(request, ConnectedReceiverNotFoundError);
    }
    const QMetaMethod method = object->metaObject()->method(methodIndex);
    if (!method.isValid())
        return refuseSlotCall(request, RemoteSlotNotFoundError);

    const QVector<QVariant> arguments = request.arguments();
    if (!withinArgumentLimit(method.parameterCount()) || !withinArgumentLimit(arguments.size()))
        return refuseSlotCall(request, InvalidMessageError);
    if (!argumentsFit(method, arguments))
        return refuseSlotCall(request, RemoteSlotNotFoundError);

    // A local object answers a signal's emission, whose result its requester drops: its slot's
    // return value is not taken, so a slot returning a type that cannot travel still works. One
    // living in another thread is called there.
    if (!tagged) {
        if (localObject->thread() != q->thread()) {
            invokeInObjectThread(localObject, method, arguments);
            send(QVariant::fromValue(
                CallSlotResponse(true, objectId, slotCallId, QVariant(), ErrorInfo())));
            emit q->slotCalled(slotCallId, QVariant(), false);
            return;
        }
    }

    // The result has the declared return type, which the compiler's record may spell with a tag
    // in front ("REMOTE_SLOT int"); the invocation checks the return argument's name against
    // that record, so the argument carries the recorded name over storage of the declared type.
    int returnType = QMetaType::Void;
    if (tagged) {
        returnType = objectIt->tags->remoteSlotReturnTypes.value(methodIndex);
        // A type that was not yet known when the object was made may be known by now.
        if (returnType == QMetaType::UnknownType)
            returnType = declaredReturnType(method);
    }
    const bool returnsQVariant = returnType == QMetaType::QVariant;
    QVariant result;
    QVariant heldResult;
    QGenericReturnArgument returnArgument;
    if (returnType != QMetaType::Void) {
        if (!isTypeIdRegistered(returnType))
            return refuseSlotCall(request, RemoteSlotNotFoundError);
        if (returnsQVariant) {
            returnArgument = QGenericReturnArgument(method.typeName(), &heldResult);
        } else {
            result = QVariant(returnType, nullptr);
            returnArgument = QGenericReturnArgument(method.typeName(), result.data());
        }
    }

    const GenericArguments genericArguments = genericArgumentsOf(arguments);
    QPointer<QObjectEndpoint> self(q);
    QPointer<QObject> invokedObject(object);
    SlotInvocation invocation;
    invocation.object = object;
    slotInvocations.append(&invocation);
    bool invoked = false;
    bool threw = false;
    try {
        invoked = invokeWith(method, object, returnArgument, genericArguments);
    } catch (...) {
        threw = true;
    }
    // The slot may have spun an event loop in which the endpoint went away; the object it took
    // along is deleted now that the slot has returned.
    if (!self) {
        if (invocation.deleteWhenReturned && invokedObject)
            invokedObject->deleteLater();
        return;
    }
    slotInvocations.removeOne(&invocation);
    if (threw)
        return refuseSlotCall(request, RemoteSlotExceptionError);
    if (!invoked)
        return refuseSlotCall(request, RemoteSlotNotFoundError);
    if (returnsQVariant)
        result = heldResult;
    if (const std::optional<ConnectionError> refusal = travelRefusalOf(result)) {
        // A result that is not finite is the slot's own value, not a slot missing here.
        return refuseSlotCall(request,
                              *refusal == NonFiniteValueError ? NonFiniteValueError
                                                              : RemoteSlotNotFoundError);
    }

    send(QVariant::fromValue(CallSlotResponse(true, objectId, slotCallId, result, ErrorInfo())));
    emit q->slotCalled(slotCallId, result, false);
}

void QObjectEndpointPrivate::invokeInObjectThread(QObject* object, const QMetaMethod& method,
                                                  const QVector<QVariant>& arguments)
{
    // Deep copies: the values must not be shared with this thread while the slot runs there.
    QVector<QVariant> copies;
    copies.reserve(arguments.size());
    for (const QVariant& argument : arguments)
        copies.append(QVariant(argument.userType(), argument.constData()));

    QPointer<QObject> guard(object);
    QMetaObject::invokeMethod(
        object,
        [guard, method, copies]() {
            if (!guard)
                return;
            try {
                invokeWith(method, guard.data(), QGenericReturnArgument(),
                           genericArgumentsOf(copies));
            } catch (...) {
                // The call was answered when it was handed over; an escaping exception must not
                // end the object's thread.
            }
        },
        Qt::QueuedConnection);
}

void QObjectEndpointPrivate::handleConnectionRequest(const ConnectionRequest& request)
{
    Q_Q(QObjectEndpoint);
    const QByteArray connectionId = request.connectionId();
    const auto refuse = [&](ConnectionError code) {
        const ErrorInfo errorInfo = makeErrorInfo(code);
        send(QVariant::fromValue(ConnectionResponse(false, errorInfo, request)));
        emit q->connectionToRemoteObjectFailed(connectionId, errorInfo, false);
    };

    if (!isValidId(connectionId) || !isValidId(request.senderObjectId())
        || !isValidId(request.receiverObjectId()) || connectedSignals.contains(connectionId))
        return refuse(InvalidMessageError);

    const ConnectionCheck check = checkConnection(request, LocalObjects::Tagged);
    if (!check.passed)
        return refuse(check.error);

    if (check.senderIsLocal) {
        const int signalIndex
            = objects.value(request.senderObjectId()).indexOfRemoteSignal(check.normalizedSignal);
        if (!watchConnectedSignal(request, signalIndex))
            return refuse(InvalidSignalError);
    } else {
        receivingConnections.insert(connectionId,
                                    { request.receiverObjectId(), check.normalizedSlot });
    }

    send(QVariant::fromValue(ConnectionResponse(true, ErrorInfo(), request)));
    emit q->connectedToRemoteObject(connectionId, false);
}

void QObjectEndpointPrivate::handleDisconnectionRequest(const DisconnectionRequest& request)
{
    Q_Q(QObjectEndpoint);
    const QByteArray connectionId = request.connectionId();
    const bool removedSignal = connectedSignals.remove(connectionId) > 0;
    const bool removedReceiver = receivingConnections.remove(connectionId) > 0;

    if (removedSignal || removedReceiver) {
        send(QVariant::fromValue(DisconnectionResponse(connectionId)));
        emit q->disconnectedFromRemoteObject(connectionId, false);
        return;
    }
    // Both ends asked at once: answer, and wait for the answer to this end's own request.
    if (pendingDisconnections.contains(connectionId)) {
        send(QVariant::fromValue(DisconnectionResponse(connectionId)));
        return;
    }
    emit q->error(makeErrorInfo(InvalidMessageError));
}

} // namespace Vorn
