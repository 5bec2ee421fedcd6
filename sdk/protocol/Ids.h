#pragma once

#include "VornServerSdkExport.h"

#include <QByteArray>

namespace Vorn {

// The id of the control messenger on which the two endpoint factories of a connection talk.
// Both ends compile in this same constant; it names a channel and is no secret.
inline constexpr char endpointFactoryMessengerId[] = "6f1b3c9a2e4d4b7f9c0a5d8e1f2b3c4d5a6e7f80";

// A new id: the 32 lower-case hexadecimal digits of a random UUID followed by 8 lower-case
// hexadecimal digits of random bytes, 40 characters in all.
VORN_SDK_EXPORT QByteArray generateId();

// Whether an id received from the peer is acceptable: 40 characters whose first 32 form a
// non-null UUID in either case. The last 8 characters are not examined.
VORN_SDK_EXPORT bool isValidId(const QByteArray& id);

} // namespace Vorn
