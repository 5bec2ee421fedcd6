#pragma once

#include "StreamHelper.h"
#include "StreamOnlyHelpers.h"

#include <QtGlobal>

namespace Vorn {

// Registers T once per process, so the first message of a type may be built in any thread; later
// calls return the id kept from the first. The initialisation of the local static is guarded by
// a lock of its own, while every later call, one per message built, only checks that it is done.
template<typename T> int registerMessageTypeOnce()
{
    // A message's operators use nothing but the stream's own.
    static const int typeId = [] {
        const int id = registerType<T>();
        declareStreamOnlyHelper(id);
        return id;
    }();
    return typeId;
}

inline void requireMessageTypeId(int typeId)
{
    if (typeId <= 0)
        qFatal("Failed to register type against Qt's meta type system.");
}

} // namespace Vorn
