/*
 * Checks that a present value is a decimal integer that fits qint32; an absent optional key passes
 * without a value.
 */
#include "ConfigFileInt32Key.h"

namespace Vorn::Server {

bool ConfigFileInt32Key::read(const QSettings& settings)
{
    const ReadResult result = readValue(settings, "int");
    if (result != ReadResult::Present)
        return result == ReadResult::Absent;
    bool converted = false;
    // Only the flag matters, since the getter converts the stored variant again. "2147483648"
    // overflows and "0x10" is not base 10, so both clear it.
    valueText().toInt(&converted, 10);
    if (converted)
        return true;
    return fail(QStringLiteral("Config file parser failed to parse file. Key %1 on group %2 has an "
                               "invalid value. Signed 4-byte integer values (qint32) must be "
                               "integers between -2147483648 and +2147483647.")
                    .arg(keyText(), groupText()));
}

} // namespace Vorn::Server
