/*
 * Accepts any valid value as a string key, without checking its text.
 */
#include "ConfigFileStringKey.h"

namespace Vorn::Server {

bool ConfigFileStringKey::read(const QSettings& settings)
{
    return readValue(settings, "QString") != ReadResult::Failed;
}

} // namespace Vorn::Server
