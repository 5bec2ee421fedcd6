#pragma once

#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>

#include <string>

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::u16string)
Q_DECLARE_METATYPE(std::u32string)

namespace Vorn {

// Registers "std::string", "std::u16string" and "std::u32string" with Qt, once per process.
VORN_SDK_EXPORT void registerStandardTypes();

// False for pointers and references to pointers ("*", "**", "*&"), true otherwise.
VORN_SDK_EXPORT bool isArgumentTypeValid(const QByteArray& typeName);

// The type with const, reference and pointer decoration removed.
VORN_SDK_EXPORT QByteArray integralTypename(const QByteArray& typeName);

// Whether a value of the named type can travel inside a QVariant.
VORN_SDK_EXPORT bool isTypeRegistered(const QByteArray& typeName);

// The same answer for the type of a meta-type id, as isTypeRegistered gives it for the type's
// name. Meant for every value of every message: a type once found to travel is answered
// without a lock or a name look-up.
VORN_SDK_EXPORT bool isTypeIdRegistered(int typeId);

} // namespace Vorn
