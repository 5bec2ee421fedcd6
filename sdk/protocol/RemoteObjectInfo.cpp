/*
 * Builds a description of a class from its Qt meta-object: one pass sorts the public signals and
 * slots into lists, and the lists then fill the look-up tables from signature to method index.
 */
#include "RemoteObjectInfo.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QtGlobal>

namespace Vorn {

RemoteObjectInfo::RemoteObjectInfo() = default;

RemoteObjectInfo::~RemoteObjectInfo() = default;

RemoteObjectInfo RemoteObjectInfo::fromMetaObject(const QMetaObject* metaObject)
{
    if (!metaObject)
        qFatal("Given static meta object is null.");

    RemoteObjectInfo info;
    info.className = metaObject->className();
    // Starting at the offset skips inherited methods: if the bases have 5 and the class adds 3,
    // indexes 5 to 7 are visited.
    for (int index = metaObject->methodOffset(); index < metaObject->methodCount(); ++index) {
        const QMetaMethod method = metaObject->method(index);
        if (method.access() != QMetaMethod::Public)
            continue;
        if (method.methodType() == QMetaMethod::Signal)
            info.signalList.append(MetaMethodInfo(method));
        else if (method.methodType() == QMetaMethod::Slot)
            info.slotList.append(MetaMethodInfo(method));
    }
    for (const MetaMethodInfo& signal : qAsConst(info.signalList))
        info.signalIndex.insert(signal.normalizedSignature(), signal.methodIndex);
    for (const MetaMethodInfo& slot : qAsConst(info.slotList))
        info.slotIndex.insert(slot.normalizedSignature(), slot.methodIndex);
    return info;
}

} // namespace Vorn
