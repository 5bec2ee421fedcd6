/*
 * Keeps a process-wide set of meta-type ids, guarded by the stream helper registry's lock.
 */
#include "StreamOnlyHelpers.h"

#include "IVornStreamHelper.h"

#include <QSet>
#include <QWriteLocker>

namespace Vorn {

namespace {

QSet<int>& streamOnlyHelperTypeIds()
{
    static QSet<int> typeIds;
    return typeIds;
}

} // namespace

void declareStreamOnlyHelper(int typeId)
{
    QWriteLocker locker(&IVornStreamHelper::mainReadWriteLock());
    streamOnlyHelperTypeIds().insert(typeId);
}

// Takes no lock itself: the caller must already hold mainReadWriteLock().
bool isStreamOnlyHelperLocked(int typeId)
{
    return streamOnlyHelperTypeIds().contains(typeId);
}

} // namespace Vorn
