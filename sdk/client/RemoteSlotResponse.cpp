/*
 * Runs the client type registration for each handle made, and leaves failure reports to the event
 * loop.
 */
#include "RemoteSlotResponse.h"

#include "ClientTypeRegistration.h"

#include <QMetaObject>

namespace Vorn::Client {

RemoteSlotResponse::RemoteSlotResponse()
{
    registerClientTypes();
}

RemoteSlotResponse::~RemoteSlotResponse() = default;

void RemoteSlotResponse::queueFailed(Vorn::ErrorInfo errorInfo)
{
    // With this as context, deleting the handle first drops the call.
    QMetaObject::invokeMethod(
        this, [this, errorInfo]() { emit failed(errorInfo); }, Qt::QueuedConnection);
}

} // namespace Vorn::Client
