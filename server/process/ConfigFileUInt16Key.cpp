/*
 * Checks that a value is a decimal integer from 0 to 65535. The parser registers these keys as
 * required, so there a missing one fails in readValue().
 */
#include "ConfigFileUInt16Key.h"

namespace Vorn::Server {

bool ConfigFileUInt16Key::read(const QSettings& settings)
{
    const ReadResult result = readValue(settings, "ushort");
    if (result != ReadResult::Present)
        return result == ReadResult::Absent;
    bool converted = false;
    // Both "-1" and "65536" clear the flag; the number itself is discarded.
    valueText().toUShort(&converted, 10);
    if (converted)
        return true;
    return fail(QStringLiteral("Config file parser failed to parse file. Key %1 on group %2 has an "
                               "invalid value. Unsigned short values (quint16) must be integers "
                               "between 0 and 65535.")
                    .arg(keyText(), groupText()));
}

} // namespace Vorn::Server
