#pragma once

#include "MetaMethodInfo.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSharedPointer>

struct QMetaObject;

namespace Vorn {

// What a tagged class offers to peers: its remote signals and slots and its HTTP handlers.
class VORN_SDK_EXPORT MethodTagTable
{
public:
    MethodTagTable();
    // Builds the table of the class and logs a warning for every misplaced or mixed tag.
    explicit MethodTagTable(const QMetaObject* metaObject);
    virtual ~MethodTagTable();

    // The table of the class, built on its first use in the process and shared from then on;
    // every use logs the class's tag warnings as building it does.
    static QSharedPointer<const MethodTagTable> sharedTableOf(const QMetaObject* metaObject);

    QByteArray className;
    QList<MetaMethodInfo> remoteSignals;
    // Normalised signature to absolute method index.
    QHash<QByteArray, int> remoteSignalIndex;
    QList<MetaMethodInfo> remoteSlots;
    QHash<QByteArray, int> remoteSlotIndex;
    // Absolute method index to the meta-type id of the declared return type, read once here
    // rather than from the declaration at every call; 0 for a type unknown when the table was
    // built.
    QHash<int, int> remoteSlotReturnTypes;
    QList<MetaMethodInfo> httpHandlers;
    // Bare method name to absolute method index, one hash per verb.
    QHash<QByteArray, int> getHandlers;
    QHash<QByteArray, int> postHandlers;
    QHash<QByteArray, int> putHandlers;
    QHash<QByteArray, int> patchHandlers;
    QHash<QByteArray, int> deleteHandlers;
    // The warnings logged while the table was built, in their order.
    QList<const char*> warnings;
};

} // namespace Vorn
