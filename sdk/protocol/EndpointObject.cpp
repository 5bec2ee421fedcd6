#include "EndpointObject.h"

#include <QObject>

namespace Vorn {

EndpointObject::EndpointObject() = default;

EndpointObject::EndpointObject(bool tagged, QObject* object)
    : tagged(tagged)
    , object(object)
{
    if (!object)
        return;
    if (tagged)
        tags = MethodTagTable::sharedTableOf(object->metaObject());
    else
        info = RemoteObjectInfo::fromMetaObject(object->metaObject());
}

int EndpointObject::indexOfRemoteSignal(const QByteArray& normalizedSignature) const
{
    if (tagged && !tags)
        return -1;
    const QHash<QByteArray, int>& index = tagged ? tags->remoteSignalIndex : info.signalIndex;
    return index.value(normalizedSignature, -1);
}

int EndpointObject::indexOfRemoteSlot(const QByteArray& normalizedSignature) const
{
    if (tagged && !tags)
        return -1;
    const QHash<QByteArray, int>& index = tagged ? tags->remoteSlotIndex : info.slotIndex;
    return index.value(normalizedSignature, -1);
}

} // namespace Vorn
