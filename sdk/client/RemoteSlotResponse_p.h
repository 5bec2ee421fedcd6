#pragma once

#include "ErrorInfo.h"

#include <QObject>
#include <QVariant>

namespace Vorn::Client {

// The object through which a slot-response handle is told its outcome. Its slots are invoked by
// name with queued calls; each re-emits the signal of the same name, which the handle forwards
// with a queued connection.
class RemoteSlotResponsePrivate : public QObject
{
    Q_OBJECT

public:
    RemoteSlotResponsePrivate();
    ~RemoteSlotResponsePrivate() override;

    // Reports the failure from the event loop, never within the call that decided it.
    void queueFailed(Vorn::ErrorInfo errorInfo);

signals:
    void responded(QVariant response);
    void failed(Vorn::ErrorInfo errorInfo);

private slots:
    void emitRespondedInternal(QVariant response);
    void emitFailedInternal(Vorn::ErrorInfo errorInfo);
};

} // namespace Vorn::Client
