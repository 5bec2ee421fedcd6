/*
 * Passes a failure to the object's own slot by a queued call, so the signal is emitted from the
 * event loop of the object's thread.
 */
#include "RemoteSlotResponse_p.h"

#include <QMetaObject>

namespace Vorn::Client {

RemoteSlotResponsePrivate::RemoteSlotResponsePrivate() = default;

RemoteSlotResponsePrivate::~RemoteSlotResponsePrivate() = default;

void RemoteSlotResponsePrivate::queueFailed(Vorn::ErrorInfo errorInfo)
{
    // The slot is looked up by this string at run time, so a rename must change both.
    QMetaObject::invokeMethod(this, "emitFailedInternal", Qt::QueuedConnection,
                              Q_ARG(Vorn::ErrorInfo, errorInfo));
}

void RemoteSlotResponsePrivate::emitRespondedInternal(QVariant response)
{
    emit responded(response);
}

void RemoteSlotResponsePrivate::emitFailedInternal(Vorn::ErrorInfo errorInfo)
{
    emit failed(errorInfo);
}

} // namespace Vorn::Client
