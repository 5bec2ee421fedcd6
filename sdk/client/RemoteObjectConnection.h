#pragma once

#include "IRemoteObjectConnection.h"

namespace Vorn::Client {

// The connection handle itself: the remote-object internal emits its signals when the server's
// answer has arrived, which is always from the event loop, after the call that made the handle
// has returned. A failure decided within that call is queued instead.
class RemoteObjectConnection : public IRemoteObjectConnection
{
    Q_OBJECT

public:
    RemoteObjectConnection();
    ~RemoteObjectConnection() override;

    // Reports the failure from the event loop, never within the call that decided it; discarded
    // when the handle goes first.
    void queueFailed(Vorn::ErrorInfo errorInfo);
};

} // namespace Vorn::Client
