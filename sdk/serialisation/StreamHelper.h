#pragma once

#include "DataStream.h"
#include "IVornStreamHelper.h"
#include "Types.h"

#include <QMetaType>
#include <QReadLocker>
#include <QWriteLocker>

namespace Vorn {

// Implements IVornStreamHelper for T through T's DataStream operators.
template<typename T> class StreamHelper final : public IVornStreamHelper
{
public:
    void read(DataStream& stream, void* value) const override { stream >> *static_cast<T*>(value); }
    void write(DataStream& stream, const void* value) const override
    {
        stream << *static_cast<const T*>(value);
    }
};

// Installs a helper for the given id unless the id already has one.
template<typename T> void installStreamHelper(int typeId)
{
    QWriteLocker locker(&IVornStreamHelper::mainReadWriteLock());
    auto& helpers = IVornStreamHelper::registeredStreamHelpers();
    if (!helpers.contains(typeId))
        helpers.insert(typeId, QSharedPointer<IVornStreamHelper>(new StreamHelper<T>));
}

// Registers T (declared with Q_DECLARE_METATYPE under its fully qualified name) with Qt and
// installs its stream helper; returns its meta-type id. Calling it again is harmless.
template<typename T> int registerType()
{
    registerStandardTypes();
    const int typeId = qMetaTypeId<T>();
    installStreamHelper<T>(typeId);
    return typeId;
}

} // namespace Vorn
