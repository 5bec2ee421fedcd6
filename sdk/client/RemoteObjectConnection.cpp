#include "RemoteObjectConnection.h"

#include "ClientTypeRegistration.h"
#include "RemoteObjectConnection_p.h"

namespace Vorn::Client {

RemoteObjectConnection::RemoteObjectConnection()
    : d(new RemoteObjectConnectionPrivate)
{
    registerClientTypes();
    // Pointer-to-member connections: the handle's error parameter is spelled differently from
    // the private's in the meta-objects, which a string-based connection would refuse.
    QObject::connect(d, &RemoteObjectConnectionPrivate::connected, this,
                     &IRemoteObjectConnection::connected, Qt::QueuedConnection);
    QObject::connect(d, &RemoteObjectConnectionPrivate::disconnected, this,
                     &IRemoteObjectConnection::disconnected, Qt::QueuedConnection);
    QObject::connect(d, &RemoteObjectConnectionPrivate::failed, this,
                     &IRemoteObjectConnection::failed, Qt::QueuedConnection);
}

RemoteObjectConnection::~RemoteObjectConnection()
{
    delete d;
}

} // namespace Vorn::Client
