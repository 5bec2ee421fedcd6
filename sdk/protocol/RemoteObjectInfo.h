#pragma once

#include "MetaMethodInfo.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QHash>
#include <QList>

struct QMetaObject;

namespace Vorn {

// Every public signal and slot that a class declares itself (inherited ones are left out), in
// method-index order. The lists are not called "signals" and "slots": those are Qt keywords.
class VORN_SDK_EXPORT RemoteObjectInfo
{
public:
    RemoteObjectInfo();
    virtual ~RemoteObjectInfo();

    // A null meta-object ends the process.
    static RemoteObjectInfo fromMetaObject(const QMetaObject* metaObject);

    QByteArray className;
    QList<MetaMethodInfo> signalList;
    QList<MetaMethodInfo> slotList;
    // Normalised signature to absolute method index.
    QHash<QByteArray, int> signalIndex;
    QHash<QByteArray, int> slotIndex;
};

} // namespace Vorn
