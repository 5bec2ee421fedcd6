#pragma once

#include "ErrorInfo.h"

#include <QObject>

namespace Vorn::Client {

// The object through which a connection handle is told its outcome. Its slots are invoked by
// name with queued calls; each re-emits the signal of the same name, which the handle forwards
// with a queued connection.
class RemoteObjectConnectionPrivate : public QObject
{
    Q_OBJECT

public:
    RemoteObjectConnectionPrivate();
    ~RemoteObjectConnectionPrivate() override;

    // Reports the failure from the event loop, never within the call that decided it.
    void queueFailed(Vorn::ErrorInfo error);

signals:
    void connected();
    void disconnected();
    void failed(Vorn::ErrorInfo error);

private slots:
    void emitConnectedInternal();
    void emitDisconnectedInternal();
    void emitFailedInternal(Vorn::ErrorInfo error);
};

} // namespace Vorn::Client
