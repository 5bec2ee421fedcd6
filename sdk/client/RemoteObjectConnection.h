#pragma once

#include "IRemoteObjectConnection.h"

namespace Vorn::Client {

class RemoteObjectConnectionPrivate;

class RemoteObjectConnection : public IRemoteObjectConnection
{
    Q_OBJECT

public:
    RemoteObjectConnection();
    ~RemoteObjectConnection() override;

    RemoteObjectConnectionPrivate* privateObject() const { return d; }

private:
    RemoteObjectConnectionPrivate* d;
};

} // namespace Vorn::Client
