#pragma once

#include "ConfigFileParser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QtGlobal>

#include <type_traits>
#include <variant>

namespace Vorn::Server {

// What an integer key accepts; every other value fails with the row's sentence.
enum class IntegerRule {
    None,
    Positive, // 1 or more
    NonNegative, // 0 or more
    PositiveOrMinusOne, // 1 or more, or -1 (no limit)
};

// One key of a configuration group: everything the parser, the record and the checks need to
// know about it, so that a new key is one row. Registration, reading and the integer checks
// walk the table in its order, which is therefore the order of both.
template<typename Record> struct ConfigFileKeyRow
{
    using Member = std::variant<QString Record::*, QStringList Record::*, qint32 Record::*,
                                quint16 Record::*, bool Record::*>;
    using Check = bool (*)(const Record& record, QString& error);

    const char* key;
    // The record's field; its type chooses the typed key the parser reads.
    Member member;
    // Of the member's type; an invalid value marks a required key.
    QVariant defaultValue;
    IntegerRule rule = IntegerRule::None;
    // The integer rule's sentence.
    const char* sentence = nullptr;
    // Any other check of the key alone, run where the group's checks follow the table.
    Check check = nullptr;

    bool isRequired() const { return !defaultValue.isValid(); }
};

namespace ConfigFileKeyTable {

template<typename Record> using Table = QVector<ConfigFileKeyRow<Record>>;

// Registers every row under the group, in table order.
template<typename Record>
void registerKeys(const Table<Record>& table, const QByteArray& group, ConfigFileParser& parser)
{
    for (const ConfigFileKeyRow<Record>& row : table) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(std::declval<Record>().*member)>;
                if constexpr (std::is_same_v<Value, QString>)
                    parser.addStringKey(group, row.key, !row.isRequired());
                else if constexpr (std::is_same_v<Value, QStringList>)
                    parser.addStringListKey(group, row.key);
                else if constexpr (std::is_same_v<Value, qint32>)
                    parser.addInt32Key(group, row.key);
                else if constexpr (std::is_same_v<Value, quint16>)
                    parser.addUInt16Key(group, row.key);
                else
                    parser.addBoolKey(group, row.key);
            },
            row.member);
    }
}

// Sets every field to its row's default (a required key's field to its type's zero).
template<typename Record> void applyDefaults(const Table<Record>& table, Record& record)
{
    for (const ConfigFileKeyRow<Record>& row : table) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(record.*member)>;
                record.*member = row.defaultValue.template value<Value>();
            },
            row.member);
    }
}

// Overrides the fields of every key the group holds with the parser's value.
template<typename Record>
void readKeys(const Table<Record>& table, const QByteArray& group, const ConfigFileParser& parser,
              Record& record)
{
    for (const ConfigFileKeyRow<Record>& row : table) {
        if (!parser.contains(group, row.key))
            continue;
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<Value, QString>)
                    record.*member = parser.getString(group, row.key);
                else if constexpr (std::is_same_v<Value, QStringList>)
                    record.*member = parser.getStringList(group, row.key);
                else if constexpr (std::is_same_v<Value, qint32>)
                    record.*member = parser.getInt(group, row.key);
                else if constexpr (std::is_same_v<Value, quint16>)
                    record.*member = parser.getUShort(group, row.key);
                else
                    record.*member = parser.getBool(group, row.key);
            },
            row.member);
    }
}

// The row's field of the record, as a variant of the field's type.
template<typename Record> QVariant value(const ConfigFileKeyRow<Record>& row, const Record& record)
{
    return std::visit([&](auto member) { return QVariant::fromValue(record.*member); }, row.member);
}

inline bool passes(IntegerRule rule, qint32 value)
{
    switch (rule) {
    case IntegerRule::None:
        return true;
    case IntegerRule::Positive:
        return value >= 1;
    case IntegerRule::NonNegative:
        return value >= 0;
    case IntegerRule::PositiveOrMinusOne:
        return value >= 1 || value == -1;
    }
    return true;
}

// The row's integer rule on the record's field; rows without one pass.
template<typename Record>
bool checkInteger(const ConfigFileKeyRow<Record>& row, const Record& record, QString& error)
{
    const auto* member = std::get_if<qint32 Record::*>(&row.member);
    if (!member || passes(row.rule, record.**member))
        return true;
    error = QString::fromLatin1(row.sentence);
    return false;
}

// The row's own checks on the record: its integer rule, then its check function.
template<typename Record>
bool checkKey(const ConfigFileKeyRow<Record>& row, const Record& record, QString& error)
{
    return checkInteger(row, record, error) && (!row.check || row.check(record, error));
}

// The integer rules of every row, in table order.
template<typename Record>
bool checkIntegers(const Table<Record>& table, const Record& record, QString& error)
{
    for (const ConfigFileKeyRow<Record>& row : table) {
        if (!checkInteger(row, record, error))
            return false;
    }
    return true;
}

} // namespace ConfigFileKeyTable

} // namespace Vorn::Server
