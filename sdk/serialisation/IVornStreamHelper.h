#pragma once

#include "VornServerSdkExport.h"

#include <QHash>
#include <QReadWriteLock>
#include <QSharedPointer>

namespace Vorn {

class DataStream;

// Reads and writes values of one meta type, so that the type can travel inside a QVariant.
class VORN_SDK_EXPORT IVornStreamHelper
{
public:
    virtual void read(DataStream& stream, void* value) const = 0;
    virtual void write(DataStream& stream, const void* value) const = 0;

    // The process-wide registry from meta-type id to helper, guarded by mainReadWriteLock().
    static QReadWriteLock& mainReadWriteLock();
    static QHash<int, QSharedPointer<IVornStreamHelper>>& registeredStreamHelpers();

protected:
    // Helpers are owned by shared pointers whose deleter knows the concrete type.
    ~IVornStreamHelper() = default;
};

} // namespace Vorn
