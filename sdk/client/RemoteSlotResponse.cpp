#include "RemoteSlotResponse.h"

#include "ClientTypeRegistration.h"
#include "RemoteSlotResponse_p.h"

namespace Vorn::Client {

RemoteSlotResponse::RemoteSlotResponse()
    : d(new RemoteSlotResponsePrivate)
{
    registerClientTypes();
    QObject::connect(d, &RemoteSlotResponsePrivate::responded, this,
                     &IRemoteSlotResponse::responded, Qt::QueuedConnection);
    QObject::connect(d, &RemoteSlotResponsePrivate::failed, this, &IRemoteSlotResponse::failed,
                     Qt::QueuedConnection);
}

RemoteSlotResponse::~RemoteSlotResponse()
{
    delete d;
}

} // namespace Vorn::Client
