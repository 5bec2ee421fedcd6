/*
 * Holds the steps shared by the typed keys: finding the value in the settings, storing it and
 * wording the failures. A subclass's read() calls readValue() first and, if its type needs it,
 * tests valueText() afterwards. The variant stays as QSettings delivered it, so a getter can
 * convert it later.
 */
#include "ConfigFileKey.h"

#include <QSettings>

namespace Vorn::Server {

ConfigFileKey::ConfigFileKey(const QByteArray& group, const QByteArray& key, bool optional)
    : m_group(group)
    , m_key(key)
    , m_optional(optional)
{
    if (group.isEmpty())
        qFatal("Invalid configuration file parser group entry. Group name is empty.");
    if (key.isEmpty())
        qFatal("Invalid configuration file parser group entry. Key name is empty.");
}

ConfigFileKey::~ConfigFileKey() = default;

ConfigFileKey::ReadResult ConfigFileKey::readValue(const QSettings& settings, const char* typeName)
{
    const QString path = groupText() + QLatin1Char('/') + keyText();
    // Presence is tested first because value() returns an invalid variant for an absent key as
    // well, which would hide the difference between Absent and Failed.
    if (!settings.contains(path)) {
        if (m_optional)
            return ReadResult::Absent;
        fail(QStringLiteral("Config file parser failed to parse file. File does not contain "
                            "required key %1 on group %2.")
                 .arg(keyText(), groupText()));
        return ReadResult::Failed;
    }
    m_value = settings.value(path);
    if (!m_value.isValid()) {
        fail(QStringLiteral("Config file parser failed to parse file. Key %1 on group %2 has a "
                            "value that cannot be converted to type %3.")
                 .arg(keyText(), groupText(), QLatin1String(typeName)));
        return ReadResult::Failed;
    }
    return ReadResult::Present;
}

// The constant false lets a subclass store the message and leave read() in one return statement.
bool ConfigFileKey::fail(const QString& message)
{
    m_errorMessage = message;
    return false;
}

QString ConfigFileKey::valueText() const
{
    if (m_value.userType() == QMetaType::QString)
        return m_value.toString();
    // convert() changes its object in place, so it works on a copy and m_value keeps its type. A
    // list of several entries does not convert and gives a null string, which the number and
    // boolean checks then refuse.
    QVariant converted = m_value;
    if (!converted.convert(QMetaType::QString))
        return QString();
    return converted.toString();
}

QString ConfigFileKey::keyText() const
{
    return QString::fromLatin1(m_key);
}

QString ConfigFileKey::groupText() const
{
    return QString::fromLatin1(m_group);
}

} // namespace Vorn::Server
