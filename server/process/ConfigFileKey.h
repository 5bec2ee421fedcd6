#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class QSettings;

namespace Vorn::Server {

// One registered key of the configuration file. read() fetches the value and checks that it
// converts to the key's type; on failure errorMessage() holds the sentence.
class ConfigFileKey
{
public:
    // Both names must be non-empty; an empty one is a programming error and ends the process.
    ConfigFileKey(const QByteArray& group, const QByteArray& key, bool optional);
    virtual ~ConfigFileKey();

    virtual bool read(const QSettings& settings) = 0;

    const QString& errorMessage() const { return m_errorMessage; }
    const QByteArray& group() const { return m_group; }
    const QByteArray& key() const { return m_key; }
    bool isOptional() const { return m_optional; }
    // Invalid until read, and for an absent optional key.
    const QVariant& value() const { return m_value; }

protected:
    enum class ReadResult { Failed, Absent, Present };

    // The steps common to every type: presence, then a valid variant. typeName names the type
    // in the message of a value that cannot be converted.
    ReadResult readValue(const QSettings& settings, const char* typeName);
    bool fail(const QString& message);
    // The value's text form, as the string getter gives it.
    QString valueText() const;
    QString keyText() const;
    QString groupText() const;

private:
    QString m_errorMessage;
    QByteArray m_group;
    QByteArray m_key;
    bool m_optional;
    QVariant m_value;
};

} // namespace Vorn::Server
