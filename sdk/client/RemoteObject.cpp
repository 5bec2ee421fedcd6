/*
 * Checks each request on a remote object and hands it to the RemoteObjectInternal behind that
 * object, which keeps, sends or ignores it by its state. Connections and slot calls first create a
 * handle, and the shared pointer returned to the caller is what keeps it alive. A bad argument is
 * reported by a failure queued on that handle, which leaves the caller time to connect to the
 * handle's signals after the call returns.
 */
#include "RemoteObject.h"

#include "ClientTypeRegistration.h"
#include "RemoteObjectConnection.h"
#include "RemoteObjectInternal.h"
#include "RemoteObject_p.h"
#include "RemoteSlotResponse.h"

#include <QChar>
#include <QtGlobal>

namespace Vorn::Client {

namespace {

// Qt's SLOT() puts the digit 1 and SIGNAL() the digit 2 in front of the signature:
// SIGNAL(valueChanged(int)) is "2valueChanged(int)", which passes for code 2. Null fails, and so
// does an empty text, whose terminator has the digit value -1.
bool isCoded(const char* text, int code)
{
    return text && QChar::fromLatin1(text[0]).digitValue() == code;
}

bool isUsable(const RemoteObjectInternal* internal)
{
    return internal && internal->state() != Closed;
}

// The checks that both connect() overloads make before the request reaches the internal.
// Whether the request may go on.
bool checkConnection(RemoteObjectConnection* handle, RemoteObjectInternal* internal,
                     QObject* localObject, const char* signal, const char* slot)
{
    // Comes before the argument checks, so with no internal or a closed one the request ends here
    // and no failure is queued, even if an argument is bad too.
    if (!isUsable(internal))
        return false;
    if (!localObject) {
        handle->queueFailed(makeErrorInfo(InvalidObjectError));
        return false;
    }
    if (!isCoded(signal, 2)) {
        handle->queueFailed(makeErrorInfo(InvalidSignalError));
        return false;
    }
    if (!isCoded(slot, 1)) {
        handle->queueFailed(makeErrorInfo(InvalidSlotError));
        return false;
    }
    return true;
}

} // namespace

RemoteObject::RemoteObject(const char* className, const QUrl& url, const QVariant& argument,
                           const QSslConfiguration& sslConfiguration, const QNetworkProxy& proxy,
                           bool ownConnection)
    : d(nullptr)
{
    // Has to precede the private, which may queue an error as soon as it is constructed; a queued
    // ErrorInfo needs its type registered.
    registerClientTypes();
    d = new RemoteObjectPrivate(className, url, argument, sslConfiguration, proxy, ownConnection);
    // An error the private has queued already arrives after these connections exist.
    QObject::connect(d, &RemoteObjectPrivate::connected, this, &RemoteObject::connected);
    QObject::connect(d, &RemoteObjectPrivate::error, this, &RemoteObject::error);
}

RemoteObject::~RemoteObject()
{
    delete d;
}

QSharedPointer<IRemoteObjectConnection>
RemoteObject::connect(QObject* sender, const char* signal, RemoteObject* receiver, const char* slot)
{
    const QSharedPointer<RemoteObjectConnection> result
        = QSharedPointer<RemoteObjectConnection>::create();
    RemoteObjectConnection* handle = result.data();
    if (!receiver) {
        handle->queueFailed(makeErrorInfo(InvalidObjectError));
        return result;
    }
    // The internal of the remote side does the work whichever end it is: the receiver here, the
    // sender in the other overload.
    RemoteObjectInternal* internal = receiver->d->internal();
    if (checkConnection(handle, internal, sender, signal, slot))
        internal->connectLocalSignal(handle, sender, signal, slot);
    return result;
}

QSharedPointer<IRemoteObjectConnection>
RemoteObject::connect(RemoteObject* sender, const char* signal, QObject* receiver, const char* slot)
{
    const QSharedPointer<RemoteObjectConnection> result
        = QSharedPointer<RemoteObjectConnection>::create();
    RemoteObjectConnection* handle = result.data();
    if (!sender) {
        handle->queueFailed(makeErrorInfo(InvalidObjectError));
        return result;
    }
    RemoteObjectInternal* internal = sender->d->internal();
    if (checkConnection(handle, internal, receiver, signal, slot))
        internal->connectRemoteSignal(handle, signal, receiver, slot);
    return result;
}

void RemoteObject::disconnect(QObject* sender, const char* signal, RemoteObject* receiver,
                              const char* slot)
{
    // There is no handle to report to, so an unusable call simply returns. A null sender is let
    // through because it has a meaning of its own; null signatures are not, since matching reads
    // them.
    if (!receiver || !signal || !slot)
        return;
    RemoteObjectInternal* internal = receiver->d->internal();
    if (!isUsable(internal))
        return;
    internal->disconnectLocalSignal(sender, signal, slot);
}

void RemoteObject::disconnect(RemoteObject* sender, const char* signal, QObject* receiver,
                              const char* slot)
{
    if (!sender || !signal || !slot)
        return;
    RemoteObjectInternal* internal = sender->d->internal();
    if (!isUsable(internal))
        return;
    internal->disconnectRemoteSignal(signal, receiver, slot);
}

QSharedPointer<IRemoteSlotResponse>
RemoteObject::callRemoteSlotInternal(const char* slotName, const QVector<QVariant>& arguments)
{
    // One allocation for the handle and its reference count.
    const QSharedPointer<RemoteSlotResponse> result = QSharedPointer<RemoteSlotResponse>::create();
    RemoteSlotResponse* handle = result.data();
    RemoteObjectInternal* internal = d->internal();
    if (!internal)
        return result;
    if (!slotName) {
        handle->queueFailed(makeErrorInfo(InvalidSlotError));
        return result;
    }
    // Passed as a weak reference, so a call that is still waiting does not keep alive a handle
    // that the caller has dropped.
    if (internal->state() != Closed)
        internal->callRemoteSlot(QWeakPointer<QObject>(result), slotName, arguments);
    return result;
}

} // namespace Vorn::Client
