/*
 * Makes sure the error type is registered before a handle can report, and posts early failures to
 * the handle's own event queue.
 */
#include "RemoteObjectConnection.h"

#include "ClientTypeRegistration.h"

#include <QMetaObject>

namespace Vorn::Client {

RemoteObjectConnection::RemoteObjectConnection()
{
    registerClientTypes();
}

RemoteObjectConnection::~RemoteObjectConnection() = default;

void RemoteObjectConnection::queueFailed(Vorn::ErrorInfo errorInfo)
{
    QMetaObject::invokeMethod(
        this, [this, errorInfo]() { emit failed(errorInfo); }, Qt::QueuedConnection);
}

} // namespace Vorn::Client
