/*
 * Checks the section lines of a configuration file as raw text and, separately, reads and
 * validates typed keys through QSettings. With the parser, keys are registered first, readKeys()
 * then stores a value in each key object, and the getters convert those stored values.
 * validateGroupKeys() and contains() query the settings directly and so do not depend on
 * readKeys(). The error latch ties the parser's steps together: once it is set, registration,
 * reading, validation and the getters all stop working.
 */
#include "ConfigFileParser.h"

#include "ConfigFileBoolKey.h"
#include "ConfigFileInt32Key.h"
#include "ConfigFileKey.h"
#include "ConfigFileStringKey.h"
#include "ConfigFileStringListKey.h"
#include "ConfigFileUInt16Key.h"

#include <QFile>
#include <QSet>
#include <QTextStream>

namespace Vorn::Server {

namespace {

constexpr qint64 maxSectionLineLength = 4096;

// Appended to messages that already end with a space.
const QString groupRules = QStringLiteral(
    "Only 'Common' and names starting with 'Listener.' are valid. Group names are case "
    "sensitive and must be unique.");

// Plain ASCII ranges keep the result independent of the locale. A slash must stay excluded:
// QSettings uses it to separate group and key, and validateGroupKeys() counts on registered groups
// having none.
bool isIdentifierCharacter(char character)
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')
        || (character >= '0' && character <= '9') || character == ' ' || character == '.';
}

} // namespace

// Builds the name in one pass from left to right, so decoded characters are not decoded again.
// "Listener.%61" becomes "Listener.a".
QString settingsGroupName(const QString& sectionName)
{
    const QString trimmed = sectionName.trimmed();
    QString decoded;
    decoded.reserve(trimmed.size());
    for (int index = 0; index < trimmed.size();) {
        const QChar character = trimmed.at(index);
        if (character == QLatin1Char('\\')) {
            decoded += QLatin1Char('/');
            ++index;
            continue;
        }
        // A percent sign at the very end is copied here, which also keeps the look at index + 1
        // within the string.
        if (character != QLatin1Char('%') || index + 1 >= trimmed.size()) {
            decoded += character;
            ++index;
            continue;
        }
        // %XX is a Latin-1 character, %UXXXX a UTF-16 code unit; anything else stays as it is.
        const bool isUnicode = trimmed.at(index + 1) == QLatin1Char('U');
        const int firstDigit = index + (isUnicode ? 2 : 1);
        const int digitCount = isUnicode ? 4 : 2;
        bool isHex = false;
        // With too few characters left, isHex keeps its false and the escape counts as plain text.
        const ushort code = firstDigit + digitCount <= trimmed.size()
            ? trimmed.midRef(firstDigit, digitCount).toUShort(&isHex, 16)
            : ushort(0);
        // Only the percent sign is consumed, so the characters after it get their own turn: in
        // "%%41" the first sign is copied, then "%41" decodes to "A", giving "%A".
        if (!isHex) {
            decoded += character;
            ++index;
            continue;
        }
        decoded += QChar(code);
        // Skips the whole escape: three characters for %61, six for %U0061.
        index = firstDigit + digitCount;
    }
    return decoded;
}

bool checkConfigFileGroups(const QString& filePath, QString& error, QStringList* groupsInFileOrder)
{
    // Cleared up front and filled only on success, so a caller never sees a partial list after a
    // failure.
    if (groupsInFileOrder)
        groupsInFileOrder->clear();
    error.clear();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
        error = QStringLiteral("Failed to parse configuration file %1. Failed to open file.")
                    .arg(filePath);
        return false;
    }

    QTextStream stream(&file);
    QString line;
    line.reserve(maxSectionLineLength);
    QSet<QString> seen;
    QStringList order;
    bool hasCommon = false;
    bool hasListener = false;
    // A longer line arrives in pieces, so no single line can grow without bound.
    while (stream.readLineInto(&line, maxSectionLineLength)) {
        // Surrounding blanks are dropped, but a blank just inside the brackets survives: "[ Common
        // ]" yields " Common " and is refused as an invalid name.
        const QString simplified = line.simplified();
        if (!simplified.startsWith(QLatin1Char('[')) || !simplified.endsWith(QLatin1Char(']')))
            continue;
        // Both bracket tests passed, so there are at least two characters; "[]" yields an empty
        // name, which is refused below.
        const QString name = simplified.mid(1, simplified.size() - 2);
        const bool isCommon = name == QLatin1String("Common");
        const bool isListener = name.startsWith(QLatin1String("Listener."));
        if (!isCommon && !isListener) {
            // A single arg() call substitutes both texts in one pass, so a "%2" inside the path
            // stays plain text.
            error = QStringLiteral("Failed to parse config file %1. Group name %2 is not valid. ")
                        .arg(filePath, name)
                + groupRules;
            return false;
        }
        // Unique as QSettings reads them: [Listener.a] and [Listener.%61] would merge silently.
        const QString groupName = settingsGroupName(name);
        if (seen.contains(groupName)) {
            error = QStringLiteral("Failed to parse config file %1. Group name %2 appeared more "
                                   "than once. ")
                        .arg(filePath, name)
                + groupRules;
            return false;
        }
        seen.insert(groupName);
        order.append(groupName);
        hasCommon = hasCommon || isCommon;
        hasListener = hasListener || isListener;
    }

    // Duplicates have already been refused, so the flag means exactly one Common group.
    if (!hasCommon) {
        error
            = QStringLiteral("Failed to parse config file %1. Missing Common group.").arg(filePath);
        return false;
    }
    if (!hasListener) {
        error = QStringLiteral("Failed to parse config file %1. File must have at least one "
                               "listener.")
                    .arg(filePath);
        return false;
    }
    if (groupsInFileOrder)
        *groupsInFileOrder = order;
    return true;
}

// A file that does not exist raises no error here: QSettings treats it as empty, and the required
// keys then fail in readKeys().
ConfigFileParser::ConfigFileParser(const QString& filePath)
    : m_filePath(filePath)
    , m_settings(filePath, QSettings::IniFormat)
{ }

ConfigFileParser::~ConfigFileParser() = default;

void ConfigFileParser::addStringKey(const QByteArray& group, const QByteArray& key, bool optional)
{
    addKey<ConfigFileStringKey>(group, key, optional);
}

void ConfigFileParser::addStringListKey(const QByteArray& group, const QByteArray& key)
{
    addKey<ConfigFileStringListKey>(group, key, true);
}

void ConfigFileParser::addInt32Key(const QByteArray& group, const QByteArray& key)
{
    addKey<ConfigFileInt32Key>(group, key, true);
}

void ConfigFileParser::addUInt16Key(const QByteArray& group, const QByteArray& key)
{
    addKey<ConfigFileUInt16Key>(group, key, false);
}

void ConfigFileParser::addBoolKey(const QByteArray& group, const QByteArray& key)
{
    addKey<ConfigFileBoolKey>(group, key, true);
}

// The definition can stay in this source file because the add methods above are what instantiate
// it. An invalid name, a duplicate or an earlier error leaves the key unregistered.
template<typename Key>
void ConfigFileParser::addKey(const QByteArray& group, const QByteArray& key, bool optional)
{
    if (!isValidIdentifier(group) || !isValidIdentifier(key) || m_hasError)
        return;

    auto groupEntry = m_keys.find(group);
    // The hash has no order of its own, so a new group is also appended to m_groupOrder. Each
    // group must be in both exactly once, or readKeys() would skip it or read it twice.
    if (groupEntry == m_keys.end()) {
        groupEntry = m_keys.insert(group, {});
        m_groupOrder.append(group);
    }
    // Key names need to be unique only within their group; the same key may appear in several
    // listeners.
    for (const QSharedPointer<ConfigFileKey>& registered : qAsConst(*groupEntry)) {
        if (registered->key() == key) {
            setError(QStringLiteral("Config file parser received two entries with same key %1 "
                                    "for group %2.")
                         .arg(QString::fromLatin1(key), QString::fromLatin1(group)));
            return;
        }
    }
    groupEntry->append(QSharedPointer<ConfigFileKey>(new Key(group, key, optional)));
}

bool ConfigFileParser::isValidIdentifier(const QByteArray& name)
{
    // The name is quoted only up to a NUL byte, as a C string would be.
    const QString quoted = QString::fromLatin1(name.constData());
    if (name.isEmpty()) {
        setError(QStringLiteral("Config file parser failed. Identifier %1 is empty.").arg(quoted));
        return false;
    }
    // The loop covers the full size, so a NUL byte is reached and refused too: "ab", NUL, "c"
    // fails although the message quotes only "ab".
    for (const char character : name) {
        if (!isIdentifierCharacter(character)) {
            setError(QStringLiteral("Config file parser failed. Identifier %1 is invalid. "
                                    "Identifiers must only contain letters [a-z, A-Z], digits "
                                    "[0-9], spaces or points")
                         .arg(quoted));
            return false;
        }
    }
    return true;
}

// Nothing in this class resets the latch, so a call from outside also disables the parser for
// good.
void ConfigFileParser::setError(const QString& text)
{
    if (m_hasError)
        return;
    m_hasError = true;
    m_errorMessage = text;
}

bool ConfigFileParser::isGroupRegistered(const QByteArray& group) const
{
    return m_keys.contains(group);
}

// Keys before the failing one keep their stored values, but the latch makes the getters return
// defaults for them as well.
bool ConfigFileParser::readKeys()
{
    if (m_hasError)
        return false;
    for (const QByteArray& group : qAsConst(m_groupOrder)) {
        // The vector is a copy, but its shared pointers lead to the registered objects, so read()
        // stores the values where findKey() finds them.
        for (const QSharedPointer<ConfigFileKey>& key : m_keys.value(group)) {
            if (!key->read(m_settings)) {
                setError(key->errorMessage());
                return false;
            }
        }
    }
    return true;
}

// Lets a caller tell an absent optional key from a written default, since getInt() gives 0 for
// both.
bool ConfigFileParser::contains(const QByteArray& group, const QByteArray& key) const
{
    if (!findKey(group, key))
        return false;
    return m_settings.contains(QString::fromLatin1(group) + QLatin1Char('/')
                               + QString::fromLatin1(key));
}

// Collects the names present in the group and strikes out the registered ones; whatever remains is
// unknown. With "port" required, "host" optional and a file holding "port" and "extra", "extra" is
// left and reported.
bool ConfigFileParser::validateGroupKeys(const QByteArray& group)
{
    if (m_hasError)
        return false;
    const QString groupText = QString::fromLatin1(group);
    if (!m_keys.contains(group)) {
        setError(QStringLiteral("Config file parser failed to validate keys in group %1. Group "
                                "does not exist.")
                     .arg(groupText));
        return false;
    }

    // Keys nested deeper below the group are neither present nor reported.
    const QString prefix = groupText + QLatin1Char('/');
    QStringList presentKeys;
    const QStringList allKeys = m_settings.allKeys();
    for (const QString& entry : allKeys) {
        // A direct key has exactly one slash: "Common/a" counts for Common, "Common/a/b" does not.
        if (entry.startsWith(prefix) && entry.count(QLatin1Char('/')) == 1)
            presentKeys.append(entry.mid(prefix.size()));
    }

    const QVector<QSharedPointer<ConfigFileKey>> keys = m_keys.value(group);
    // Required keys go first, so a missing one is reported ahead of unknown keys.
    for (const QSharedPointer<ConfigFileKey>& key : keys) {
        if (key->isOptional())
            continue;
        const QString keyText = QString::fromLatin1(key->key());
        if (!presentKeys.contains(keyText)) {
            setError(QStringLiteral("Config file parser failed. Config file %1 does not contain "
                                    "required key %2 on group %3.")
                         .arg(m_filePath, keyText, groupText));
            return false;
        }
        presentKeys.removeAll(keyText);
    }
    for (const QSharedPointer<ConfigFileKey>& key : keys) {
        if (key->isOptional())
            presentKeys.removeAll(QString::fromLatin1(key->key()));
    }

    if (!presentKeys.isEmpty()) {
        setError(QStringLiteral("Config file parser failed. Config file %1 has group %2 with the "
                                "following invalid keys %3.")
                     .arg(m_filePath, groupText, presentKeys.join(QLatin1Char(','))));
        return false;
    }
    return true;
}

// An unquoted comma makes QSettings store a list, and one of several entries does not convert, so
// the result is then null.
QString ConfigFileParser::getString(const QByteArray& group, const QByteArray& key) const
{
    return convertedValue(group, key, QMetaType::QString).toString();
}

int ConfigFileParser::getInt(const QByteArray& group, const QByteArray& key) const
{
    return convertedValue(group, key, QMetaType::Int).toInt();
}

quint16 ConfigFileParser::getUShort(const QByteArray& group, const QByteArray& key) const
{
    return convertedValue(group, key, QMetaType::UShort).value<quint16>();
}

// An absent key reads as false, so an option that should default to true needs contains() first.
bool ConfigFileParser::getBool(const QByteArray& group, const QByteArray& key) const
{
    return convertedValue(group, key, QMetaType::Bool).toBool();
}

// A value without a comma is stored as a string and converts to a list of one entry.
QStringList ConfigFileParser::getStringList(const QByteArray& group, const QByteArray& key) const
{
    return convertedValue(group, key, QMetaType::QStringList).toStringList();
}

// Returns a null pointer when either the group or the key is unregistered, which callers must
// test.
QSharedPointer<ConfigFileKey> ConfigFileParser::findKey(const QByteArray& group,
                                                        const QByteArray& key) const
{
    const auto groupEntry = m_keys.constFind(group);
    if (groupEntry == m_keys.constEnd())
        return {};
    for (const QSharedPointer<ConfigFileKey>& registered : *groupEntry) {
        if (registered->key() == key)
            return registered;
    }
    return {};
}

// The key's value as it is when already of the wanted type, otherwise converted; an invalid
// variant (and so a null or zero value) when that is not possible.
QVariant ConfigFileParser::convertedValue(const QByteArray& group, const QByteArray& key,
                                          int typeId) const
{
    if (m_hasError)
        return {};
    const QSharedPointer<ConfigFileKey> registered = findKey(group, key);
    if (!registered)
        return {};
    // Converting a copy leaves the key's own variant intact for later calls. The wanted type is
    // not compared with the one the key was registered for.
    QVariant value = registered->value();
    if (value.userType() == typeId)
        return value;
    if (!value.convert(typeId))
        return {};
    return value;
}

} // namespace Vorn::Server
