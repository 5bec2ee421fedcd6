#include "IVornStreamHelper.h"

namespace Vorn {

// Both live until the process ends and are never destroyed, so that streams used while other
// static objects are torn down still find them.

QReadWriteLock& IVornStreamHelper::mainReadWriteLock()
{
    static auto* const lock = new QReadWriteLock(QReadWriteLock::NonRecursive);
    return *lock;
}

QHash<int, QSharedPointer<IVornStreamHelper>>& IVornStreamHelper::registeredStreamHelpers()
{
    static auto* const helpers = new QHash<int, QSharedPointer<IVornStreamHelper>>;
    return *helpers;
}

} // namespace Vorn
