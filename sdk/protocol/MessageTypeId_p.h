#pragma once

#include "StreamHelper.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

namespace Vorn {

// Registers T once per process under a mutex of its own, so the first message of a type may be
// built in any thread; later calls return the id kept from the first.
template<typename T> int registerMessageTypeOnce()
{
    static QMutex mutex;
    static bool firstCall = true;
    static int typeId = 0;

    QMutexLocker locker(&mutex);
    if (firstCall) {
        firstCall = false;
        typeId = registerType<T>();
    }
    return typeId;
}

inline void requireMessageTypeId(int typeId)
{
    if (typeId <= 0)
        qFatal("Failed to register type against Qt's meta type system.");
}

} // namespace Vorn
