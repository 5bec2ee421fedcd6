#include "DynamicConnectedSignalPrivate.h"

#include "MessageArguments.h"
#include "RemoteObjectInfo.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QVariant>
#include <algorithm>

namespace Vorn {

DynamicConnectedSignalPrivate::DynamicConnectedSignalPrivate(QObject* emitter, int signalIndex,
                                                             const QByteArray& connectionId,
                                                             const QByteArray& senderObjectId,
                                                             const QByteArray& signal,
                                                             const QByteArray& receiverObjectId,
                                                             const QByteArray& slot)
    : ConnectedSignalPrivate(connectionId, senderObjectId, signal, receiverObjectId, slot)
    , emitter(emitter)
    , signalIndex(signalIndex)
{
    watch();
}

// Deleting the object disconnects it from the emitter and drops the emissions still queued to it.
DynamicConnectedSignalPrivate::~DynamicConnectedSignalPrivate() = default;

void DynamicConnectedSignalPrivate::watch()
{
    if (!emitter) {
        queueFailed(InvalidSignalEmitterError);
        return;
    }

    // Only signals that the emitter's class declares public itself are found.
    const RemoteObjectInfo info = RemoteObjectInfo::fromMetaObject(emitter->metaObject());
    const auto watchedSignal = std::find_if(
        info.signalList.cbegin(), info.signalList.cend(),
        [this](const MetaMethodInfo& candidate) { return candidate.methodIndex == signalIndex; });
    if (watchedSignal == info.signalList.cend()) {
        queueFailed(RemoteSignalNotFoundError);
        return;
    }
    if (!withinArgumentLimit(watchedSignal->parameterTypeNames.size())) {
        queueFailed(SignalTooBigError);
        return;
    }

    // An automatic connection rather than a direct one: an emission from another thread is then
    // delivered here as a queued call, so it can never run on this object while it is being
    // deleted in its own thread; Qt discards calls still queued when it is gone.
    const QMetaObject::Connection connection = QMetaObject::connect(
        emitter, signalIndex, this, onConnectedSignalEmittedIndex, Qt::AutoConnection);
    if (!connection) {
        queueFailed(InvalidSignalError);
        return;
    }

    const QMetaMethod method = emitter->metaObject()->method(signalIndex);
    for (int parameter = 0; parameter < method.parameterCount(); ++parameter)
        parameterTypes.append(method.parameterType(parameter));
    event.setArguments(QVector<QVariant>(parameterTypes.size()));
    connect(emitter, &QObject::destroyed, this, &ConnectedSignalPrivate::onEmitterDestroyed);
    QMetaObject::invokeMethod(this, "connected", Qt::QueuedConnection,
                              Q_ARG(QByteArray, event.connectionId()));
    watching = true;
}

void DynamicConnectedSignalPrivate::queueFailed(ConnectionError error)
{
    QMetaObject::invokeMethod(this, "failed", Qt::QueuedConnection,
                              Q_ARG(QByteArray, event.connectionId()),
                              Q_ARG(Vorn::ErrorInfo, makeErrorInfo(error)));
}

int DynamicConnectedSignalPrivate::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    // The slot is reached only through the connection to the watched signal.
    if (call == QMetaObject::InvokeMetaMethod && id == onConnectedSignalEmittedIndex) {
        emitCapturedEmission(arguments);
        return -1;
    }
    return ConnectedSignalPrivate::qt_metacall(call, id, arguments);
}

// Argument 0 of a meta-call is the return value; the signal's arguments follow it.
void DynamicConnectedSignalPrivate::emitCapturedEmission(void** arguments)
{
    ConnectedSignalEmittedEvent emission = event;
    QVector<QVariant> values;
    values.reserve(parameterTypes.size());
    for (int parameter = 0; parameter < parameterTypes.size(); ++parameter)
        values.append(QVariant(parameterTypes.at(parameter), arguments[parameter + 1]));
    emission.setArguments(values);
    emit connectedSignalEmitted(emission);
}

} // namespace Vorn
