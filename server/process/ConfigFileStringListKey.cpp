/*
 * Accepts single strings as well as lists, because the getter converts either.
 */
#include "ConfigFileStringListKey.h"

namespace Vorn::Server {

bool ConfigFileStringListKey::read(const QSettings& settings)
{
    return readValue(settings, "QStringList") != ReadResult::Failed;
}

} // namespace Vorn::Server
