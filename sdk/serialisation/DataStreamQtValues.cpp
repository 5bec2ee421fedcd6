/*
 * Writes and reads Qt's date, time, zone, locale, URL, UUID and regular expression values as
 * scalars and nested strings or byte arrays. Each reader first resets its target to a default
 * value and assigns a decoded one after its reads succeed, so a failed or rejected read leaves
 * that default. Composite values reuse the simpler operators: a QDateTime is a date, a time and a
 * spec byte, followed by an offset or a zone where the spec calls for one. These operators write
 * no field tags, so a writer and its reader must agree on field order and widths.
 */
#include "DataStream.h"
#include "DataStream_p.h"

// Dates, times, time zones and the small Qt value types.

namespace Vorn {

namespace {

// Both limits are inclusive and are applied on writing as well as on reading.
constexpr qint64 minimumJulianDay = -784350574879LL;
constexpr qint64 maximumJulianDay = 784354017364LL;
// Lies above millisecondsPerDay, so the reader's range check rejects it without a special case.
constexpr quint32 invalidTime = 0xFFFFFFFFu;
constexpr quint32 millisecondsPerDay = 86400000u;

} // namespace


DataStream& DataStream::operator<<(const QDate& value)
{
    const qint64 julianDay = value.toJulianDay();
    const bool inRange
        = value.isValid() && julianDay >= minimumJulianDay && julianDay <= maximumJulianDay;
    // Zero is the wire mark for an invalid or out-of-range date; the reader turns it into a null
    // QDate.
    writeScalar(qint64(inRange ? julianDay : 0));
    return *this;
}

DataStream& DataStream::operator>>(QDate& value)
{
    value = QDate();
    qint64 julianDay;
    if (!readScalar(julianDay))
        return *this;
    // A rejected day number leaves the null date but does not touch the stream status, so later
    // values can still be read.
    if (julianDay != 0 && julianDay >= minimumJulianDay && julianDay <= maximumJulianDay)
        value = QDate::fromJulianDay(julianDay);
    return *this;
}

DataStream& DataStream::operator<<(const QTime& value)
{
    // A valid time is at most 86399999; 01:00:00, for example, is written as 3600000.
    writeScalar(value.isValid() ? quint32(value.msecsSinceStartOfDay()) : invalidTime);
    return *this;
}

DataStream& DataStream::operator>>(QTime& value)
{
    value = QTime();
    quint32 milliseconds;
    if (!readScalar(milliseconds))
        return *this;
    if (milliseconds < millisecondsPerDay)
        value = QTime::fromMSecsSinceStartOfDay(int(milliseconds));
    return *this;
}

DataStream& DataStream::operator<<(const QDateTime& value)
{
    *this << value.date() << value.time();
    // The spec byte tells the reader what follows: nothing for local time and UTC, a qint32 of
    // seconds for a fixed offset (7200 for +02:00), or a whole QTimeZone.
    const Qt::TimeSpec spec = value.timeSpec();
    writeScalar(quint8(spec));
    if (spec == Qt::OffsetFromUTC)
        writeScalar(qint32(value.offsetFromUtc()));
    else if (spec == Qt::TimeZone)
        *this << value.timeZone();
    return *this;
}

DataStream& DataStream::operator>>(QDateTime& value)
{
    value = QDateTime();
    QDate date;
    QTime time;
    quint8 spec;
    *this >> date >> time;
    if (!readScalar(spec))
        return *this;
    QDateTime result;
    switch (spec) {
    case Qt::LocalTime:
    case Qt::UTC:
        result = QDateTime(date, time, Qt::TimeSpec(spec));
        break;
    case Qt::OffsetFromUTC: {
        qint32 offset;
        if (!readScalar(offset))
            return *this;
        // setOffsetFromUtc changes the spec to the fixed offset, or to UTC for an offset of 0; the
        // date and time passed here are the clock time at that offset.
        result = QDateTime(date, time, Qt::LocalTime);
        result.setOffsetFromUtc(offset);
        break;
    }
    case Qt::TimeZone: {
        QTimeZone zone;
        *this >> zone;
        // This catches a failed read only. A zone that was read but is invalid makes the QDateTime
        // invalid, and the check at the end then keeps the null value.
        if (!m_status)
            return *this;
        result = QDateTime(date, time, zone);
        break;
    }
    // An unknown spec gives a null QDateTime, and nothing after the spec byte is consumed.
    default:
        return *this;
    }
    if (result.isValid())
        value = result;
    return *this;
}

DataStream& DataStream::operator<<(const QTimeZone& value)
{
    // A null id alone stands for an invalid zone. No flag or details follow it, and the reader
    // stops there too.
    if (!value.isValid() || value.id().isEmpty()) {
        *this << QByteArray();
        return *this;
    }
    const QByteArray id = value.id();
    // A zone listed in m_timeZoneIds travels as its id and a flag; any other also carries the
    // details needed to rebuild it.
    const bool custom = !m_timeZoneIds.contains(id);
    *this << id << custom;
    if (!custom)
        return *this;
    // Offset and abbreviation can change with daylight saving, so both are taken at the same
    // moment, m_creationTime. The rebuilt zone has this one fixed offset and no transitions.
    writeScalar(qint32(value.offsetFromUtc(m_creationTime)));
    *this << value.displayName(QTimeZone::StandardTime, QTimeZone::LongName, QLocale())
          << value.abbreviation(m_creationTime) << value.comment();
    writeScalar(quint16(value.country()));
    return *this;
}

DataStream& DataStream::operator>>(QTimeZone& value)
{
    value = QTimeZone();
    QByteArray id;
    *this >> id;
    if (!m_status || id.isNull())
        return *this;
    quint8 custom;
    if (!readScalar(custom))
        return *this;
    const bool isSystemZone = m_timeZoneIds.contains(id);
    QTimeZone result;
    // The sender counted this id as a system zone and sent no details, so an id not listed here
    // leaves the value invalid.
    if (custom == 0) {
        if (isSystemZone)
            result = QTimeZone(id);
    } else {
        qint32 offset;
        QString name;
        QString abbreviation;
        QString comment;
        quint16 country;
        if (!readScalar(offset))
            return *this;
        *this >> name >> abbreviation >> comment;
        if (!readScalar(country))
            return *this;
        // Qt's country tables are indexed by the enumerator, so an unknown one must not get in.
        const auto knownCountry
            = country <= QLocale::LastCountry ? QLocale::Country(country) : QLocale::AnyCountry;
        // A local zone of the same id wins over the details sent, as it has its own transition
        // rules. The details are read beforehand in either case, so that the stream stands at the
        // next value.
        if (isSystemZone)
            result = QTimeZone(id);
        else
            result = QTimeZone(id, offset, name, abbreviation, knownCountry, comment);
    }
    if (result.isValid())
        value = result;
    return *this;
}

DataStream& DataStream::operator<<(const QLocale& value)
{
    writeScalar(quint16(value.language()));
    writeScalar(quint16(value.script()));
    writeScalar(quint16(value.country()));
    return *this;
}

// On failure or an unknown number the value is QLocale(), which is the application's default
// locale and not necessarily the C locale.
DataStream& DataStream::operator>>(QLocale& value)
{
    value = QLocale();
    quint16 language;
    quint16 script;
    quint16 country;
    if (!readScalar(language) || !readScalar(script) || !readScalar(country))
        return *this;
    // Qt looks the locale up in tables indexed by these numbers; ones it does not know would
    // read beyond them.
    if (language > QLocale::LastLanguage || script > QLocale::LastScript
        || country > QLocale::LastCountry)
        return *this;
    value
        = QLocale(QLocale::Language(language), QLocale::Script(script), QLocale::Country(country));
    return *this;
}

DataStream& DataStream::operator<<(const QUrl& value)
{
    return *this << value.toEncoded(QUrl::FullyEncoded);
}

DataStream& DataStream::operator>>(QUrl& value)
{
    value = QUrl();
    QByteArray encoded;
    *this >> encoded;
    // StrictMode makes a malformed URL come out invalid instead of being corrected; the stream
    // status is unaffected.
    if (m_status)
        value = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    return *this;
}

DataStream& DataStream::operator<<(const QUuid& value)
{
    return *this << value.toByteArray();
}

DataStream& DataStream::operator>>(QUuid& value)
{
    value = QUuid();
    QByteArray text;
    *this >> text;
    // Text that is not a UUID gives a null QUuid.
    if (m_status)
        value = QUuid(text);
    return *this;
}

DataStream& DataStream::operator<<(const QRegularExpression& value)
{
    *this << value.pattern();
    writeScalar(quint32(value.patternOptions()));
    return *this;
}

DataStream& DataStream::operator>>(QRegularExpression& value)
{
    value = QRegularExpression();
    QString pattern;
    quint32 options;
    *this >> pattern;
    if (!m_status || !readScalar(options))
        return *this;
    // A pattern that does not compile is still assigned; isValid() on the result tells.
    value = QRegularExpression(pattern, QRegularExpression::PatternOptions(int(options)));
    return *this;
}

} // namespace Vorn
