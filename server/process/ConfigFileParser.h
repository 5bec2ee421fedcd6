#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSettings>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Vorn::Server {

class ConfigFileKey;

// Pre-check of the raw text: only "Common" and "Listener." section names (tested as written),
// each once (tested as QSettings reads them), exactly one Common group and at least one listener.
// Clears error first; on false error holds the message. On true, groupsInFileOrder (when given)
// receives the group names as QSettings reads them, in the order of their section lines.
bool checkConfigFileGroups(const QString& filePath, QString& error,
                           QStringList* groupsInFileOrder = nullptr);

// The group a section name stands for when QSettings reads it: trimmed, %XX and %UXXXX escapes
// decoded and a backslash read as a slash.
QString settingsGroupName(const QString& sectionName);

// The typed keys of one configuration file, read through QSettings in INI format. Every failure
// is latched: the first error's text is kept and later ones never replace it.
class ConfigFileParser
{
public:
    explicit ConfigFileParser(const QString& filePath);
    ~ConfigFileParser();

    ConfigFileParser(const ConfigFileParser&) = delete;
    ConfigFileParser& operator=(const ConfigFileParser&) = delete;

    // QString keys may be required; qint32, bool and QStringList keys are always optional and
    // quint16 keys always required.
    void addStringKey(const QByteArray& group, const QByteArray& key, bool optional);
    void addStringListKey(const QByteArray& group, const QByteArray& key);
    void addInt32Key(const QByteArray& group, const QByteArray& key);
    void addUInt16Key(const QByteArray& group, const QByteArray& key);
    void addBoolKey(const QByteArray& group, const QByteArray& key);

    // Letters, digits, spaces and points only; a failure is recorded as the parser's error.
    bool isValidIdentifier(const QByteArray& name);
    void setError(const QString& text);

    bool hasError() const { return m_hasError; }
    const QString& errorMessage() const { return m_errorMessage; }
    const QString& filePath() const { return m_filePath; }
    QSettings& settings() { return m_settings; }

    bool isGroupRegistered(const QByteArray& group) const;
    // Registered groups in registration order.
    const QList<QByteArray>& groups() const { return m_groupOrder; }

    // Reads every registered key, group by group in registration order; the first failing
    // key's message becomes the parser's error.
    bool readKeys();
    // Registered group, registered key, and present in the file. Ignores the error latch.
    bool contains(const QByteArray& group, const QByteArray& key) const;
    // True when the group holds every required key and nothing but registered keys.
    bool validateGroupKeys(const QByteArray& group);

    // Null, 0, false or empty when an error is latched or the key is not registered.
    QString getString(const QByteArray& group, const QByteArray& key) const;
    int getInt(const QByteArray& group, const QByteArray& key) const;
    quint16 getUShort(const QByteArray& group, const QByteArray& key) const;
    bool getBool(const QByteArray& group, const QByteArray& key) const;
    QStringList getStringList(const QByteArray& group, const QByteArray& key) const;

private:
    template<typename Key>
    void addKey(const QByteArray& group, const QByteArray& key, bool optional);
    QSharedPointer<ConfigFileKey> findKey(const QByteArray& group, const QByteArray& key) const;
    QVariant convertedValue(const QByteArray& group, const QByteArray& key, int typeId) const;

    QString m_filePath;
    QSettings m_settings;
    bool m_hasError = false;
    QString m_errorMessage;
    QHash<QByteArray, QVector<QSharedPointer<ConfigFileKey>>> m_keys;
    QList<QByteArray> m_groupOrder;
};

} // namespace Vorn::Server
