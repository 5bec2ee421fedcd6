/*
 * Accepts a boolean key only when its text is "true" or "false" in any letter case. An absent
 * optional key passes too, and a failure leaves its sentence in errorMessage().
 */
#include "ConfigFileBoolKey.h"

namespace Vorn::Server {

bool ConfigFileBoolKey::read(const QSettings& settings)
{
    const ReadResult result = readValue(settings, "bool");
    if (result != ReadResult::Present)
        return result == ReadResult::Absent;
    const QString text = valueText();
    // The getter's QVariant conversion would take "yes" as true, so other spellings are refused
    // here.
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return true;
    return fail(QStringLiteral("Config file parser failed to parse file. Key %1 on group %2 has an "
                               "invalid value. Boolean values must be true or false.")
                    .arg(keyText(), groupText()));
}

} // namespace Vorn::Server
