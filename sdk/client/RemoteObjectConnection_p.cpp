/*
 * Passes a connection's outcome on as signals, with failures taking a detour through the event
 * loop.
 */
#include "RemoteObjectConnection_p.h"

#include <QMetaObject>

namespace Vorn::Client {

RemoteObjectConnectionPrivate::RemoteObjectConnectionPrivate() = default;

RemoteObjectConnectionPrivate::~RemoteObjectConnectionPrivate() = default;

void RemoteObjectConnectionPrivate::queueFailed(Vorn::ErrorInfo error)
{
    // The slot is looked up by name at run time, so its name and the argument type's spelling must
    // match the declaration exactly.
    QMetaObject::invokeMethod(this, "emitFailedInternal", Qt::QueuedConnection,
                              Q_ARG(Vorn::ErrorInfo, error));
}

void RemoteObjectConnectionPrivate::emitConnectedInternal()
{
    emit connected();
}

void RemoteObjectConnectionPrivate::emitDisconnectedInternal()
{
    emit disconnected();
}

void RemoteObjectConnectionPrivate::emitFailedInternal(Vorn::ErrorInfo error)
{
    emit failed(error);
}

} // namespace Vorn::Client
