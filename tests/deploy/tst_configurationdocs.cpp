/*
 * Holds docs/configuration.md and the sample configuration to the key tables that the server's
 * parser publishes. The helpers turn each source into comparable form: table rows become the words
 * of the documentation's columns, and Markdown lines and sample lines are picked apart by regular
 * expressions. One test compares the sets of key names and another compares the columns cell by
 * cell. A third writes documented defaults into a temporary configuration file and parses it, so
 * that the parser itself confirms them. Everything is sorted under two groups, common and
 * listener.
 */
#include "ServerConfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

using Vorn::Server::CommonConfig;
using Vorn::Server::commonConfigKeys;
using Vorn::Server::ConfigFileKeyRow;
using Vorn::Server::IntegerRule;
using Vorn::Server::ListenerConfig;
using Vorn::Server::listenerConfigKeys;
namespace ConfigFileKeyTable = Vorn::Server::ConfigFileKeyTable;
using Vorn::Server::parseConfigFile;
using Vorn::Server::ServerConfig;

namespace {

// Labels used only inside this test. "Listener" stands for every listener section, whatever
// follows the dot in its name.
const QString commonGroup = QStringLiteral("Common");
const QString listenerGroup = QStringLiteral("Listener");

// Every field of a record, by the name of its key, as its table row reads it.
template<typename Record>
QVariantMap recordValues(const ConfigFileKeyTable::Table<Record>& table, const Record& record)
{
    QVariantMap values;
    // The table decides what is read, so a record field without a row never shows up here. A key
    // listed in two rows would leave one entry, as insert() replaces the earlier value.
    for (const ConfigFileKeyRow<Record>& row : table)
        values.insert(QString::fromLatin1(row.key), ConfigFileKeyTable::value(row, record));
    return values;
}

QVariantMap commonValues(const CommonConfig& config)
{
    return recordValues(commonConfigKeys(), config);
}

QVariantMap listenerValues(const ListenerConfig& config)
{
    return recordValues(listenerConfigKeys(), config);
}

// The columns the documentation gives a key, as its table row states them.
struct RowColumns
{
    QString type;
    QString defaultColumn; // "required", "empty", or the literal in backquotes
    QString rule; // integer keys only
};

// Builds the expected cells from the table alone. An integer row with default 20 and the rule
// Positive, for example, gives "integer", "`20`" and "1 or more".
template<typename Record>
QHash<QString, RowColumns> rowColumns(const ConfigFileKeyTable::Table<Record>& table)
{
    // Indexed by the alternative that row.member holds, so the words must keep the order of those
    // alternatives: index 2 gives "integer", index 3 "port". A new alternative needs its word
    // here, as the index is not checked.
    static const char* const typeWords[] = { "text", "list", "integer", "port", "bool" };
    QHash<QString, RowColumns> columns;
    for (const ConfigFileKeyRow<Record>& row : table) {
        RowColumns column;
        column.type = QString::fromLatin1(typeWords[row.member.index()]);
        const QVariant defaultValue = row.defaultValue;
        // The required case comes first, so the default of a required key is never looked at. A
        // list counts as empty by its type alone, without a look at its entries.
        if (row.isRequired())
            column.defaultColumn = QStringLiteral("required");
        else if (defaultValue.userType() == QMetaType::QStringList
                 || (defaultValue.userType() == QMetaType::QString
                     && defaultValue.toString().isEmpty()))
            column.defaultColumn = QStringLiteral("empty");
        else
            column.defaultColumn = QLatin1Char('`') + defaultValue.toString() + QLatin1Char('`');
        // None leaves the rule null, which compares equal to an empty documented cell.
        switch (row.rule) {
        case IntegerRule::None:
            break;
        case IntegerRule::Positive:
            column.rule = QStringLiteral("1 or more");
            break;
        case IntegerRule::NonNegative:
            column.rule = QStringLiteral("0 or more");
            break;
        case IntegerRule::PositiveOrMinusOne:
            column.rule = QStringLiteral("`-1`, or 1 or more");
            break;
        }
        columns.insert(QString::fromLatin1(row.key), column);
    }
    return columns;
}

// One key row of a table of docs/configuration.md.
struct DocumentedKey
{
    QString group; // commonGroup or listenerGroup
    QString key;
    QString type; // text, list, bool, integer, port
    QString defaultColumn;
    QString rule;
};

// The key rows of the [Common] section and of the listener sections, which end at the example.
QList<DocumentedKey> documentedKeys()
{
    QFile file(QStringLiteral(VORN_SOURCE_DIR "/docs/configuration.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Matches a line such as "| `someKey` | integer | `20` | 1 or more |". Header and separator
    // lines drop out because the key must stand in backquotes. A cell ends at the next bar, so its
    // text cannot contain one, and further columns are ignored.
    static const QRegularExpression row(
        QStringLiteral("^\\| `([A-Za-z0-9]+)` \\| ([a-z]+) \\| ([^|]*) \\|([^|]*)\\|"));
    QList<DocumentedKey> keys;
    QString group;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Any other second-level heading clears the group, so tables below it are skipped. A "###
        // " heading does not start with "## " and leaves the group as it is.
        if (line.startsWith(QLatin1String("## ")))
            group = line == QLatin1String("## [Common]")      ? commonGroup
                : line == QLatin1String("## Listener groups") ? listenerGroup
                                                              : QString();
        const QRegularExpressionMatch match = row.match(line);
        if (!group.isEmpty() && match.hasMatch())
            keys.append({ group, match.captured(1), match.captured(2), match.captured(3).trimmed(),
                          match.captured(4).trimmed() });
    }
    return keys;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The keys that the sample configuration shows, set or commented out, by group.
QMultiHash<QString, QString> sampleKeys()
{
    // Accepts "key = x", ";key = x" and "; key = x". Prose in a comment rarely matches, since a
    // single word must be followed directly by " =".
    static const QRegularExpression keyLine(QStringLiteral("^;? ?([A-Za-z0-9]+) =.*$"));
    QMultiHash<QString, QString> keys;
    QString group;
    const QStringList lines
        = readText(QStringLiteral(VORN_SAMPLE_CONFIGURATION)).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Lines before the first section have no group and are ignored. Every section that is not
        // a listener counts as common.
        if (line.startsWith(QLatin1Char('[')))
            group = line.startsWith(QLatin1String("[Listener.")) ? listenerGroup : commonGroup;
        const QRegularExpressionMatch match = keyLine.match(line);
        if (!group.isEmpty() && match.hasMatch())
            keys.insert(group, match.captured(1));
    }
    return keys;
}

} // namespace

class tst_ConfigurationDocs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sampleConfigurationIsValid();
    void documentsEveryKeyOnceAndTheSampleShowsIt();
    void documentedColumnsAreTheKeyTables_data();
    void documentedColumnsAreTheKeyTables();
    void documentedDefaultIsTheDefault_data();
    void documentedDefaultIsTheDefault();

private:
    ServerConfig parseWith(const QString& group, const QString& line);

    QTemporaryDir m_directory;
    // Filled once by initTestCase(). The _data functions read the document again instead of using
    // it.
    QList<DocumentedKey> m_documented;
};

void tst_ConfigurationDocs::initTestCase()
{
    QVERIFY(m_directory.isValid());
    // An unreadable document also gives an empty list. Stopping here matters because the
    // data-driven tests would otherwise have no rows to check.
    m_documented = documentedKeys();
    QVERIFY2(!m_documented.isEmpty(), "docs/configuration.md lists no key.");
}

void tst_ConfigurationDocs::sampleConfigurationIsValid()
{
    const ServerConfig config = parseConfigFile(QStringLiteral(VORN_SAMPLE_CONFIGURATION));
    QVERIFY2(config.ok && config.error.isEmpty(), qPrintable(config.error));
    // The plain listener and the TLS one.
    QCOMPARE(config.listeners.size(), 2);
}

void tst_ConfigurationDocs::documentsEveryKeyOnceAndTheSampleShowsIt()
{
    // Default-constructed records suffice, as only the key names are used and these come from the
    // table rows.
    const QHash<QString, QStringList> recordKeys {
        { commonGroup, commonValues(CommonConfig()).keys() },
        { listenerGroup, listenerValues(ListenerConfig()).keys() },
    };
    const QMultiHash<QString, QString> shown = sampleKeys();
    for (const QString& group : { commonGroup, listenerGroup }) {
        QStringList documented;
        for (const DocumentedKey& key : qAsConst(m_documented))
            if (key.group == group)
                documented.append(key.key);
        QStringList sorted = documented;
        sorted.sort();
        sorted.removeDuplicates();
        // A key documented twice makes the first count larger, for example 12 against 11. The
        // comparison after it, on sorted lists, finds keys that are missing or unknown.
        QCOMPARE(documented.size(), sorted.size());
        QStringList expected = recordKeys.value(group);
        expected.sort();
        QCOMPARE(sorted, expected);

        QStringList inSample = shown.values(group);
        inSample.sort();
        // Several listener sections may show the same key, so repeats are normal in the sample,
        // unlike in the documentation.
        inSample.removeDuplicates();
        QCOMPARE(inSample, expected);
    }
}

void tst_ConfigurationDocs::documentedColumnsAreTheKeyTables_data()
{
    QTest::addColumn<QString>("documented");
    QTest::addColumn<QString>("inTable");

    const QHash<QString, QHash<QString, RowColumns>> tables {
        { commonGroup, rowColumns(commonConfigKeys()) },
        { listenerGroup, rowColumns(listenerConfigKeys()) },
    };
    for (const DocumentedKey& key : documentedKeys()) {
        // A documented key without a table row yields empty columns, so its type row fails instead
        // of being passed over.
        const RowColumns row = tables.value(key.group).value(key.key);
        const QByteArray name = (key.group + QLatin1Char(' ') + key.key).toLatin1();
        QTest::addRow("%s type", name.constData()) << key.type << row.type;
        // The column may explain an empty default further ("empty (none)").
        const QString documentedDefault = row.defaultColumn == QLatin1String("empty")
            ? key.defaultColumn.section(QLatin1Char(' '), 0, 0)
            : key.defaultColumn;
        QTest::addRow("%s default", name.constData()) << documentedDefault << row.defaultColumn;
        // The fourth column is compared for integers only. A key wrongly documented as another
        // type loses this row but still fails its type row.
        if (key.type == QLatin1String("integer"))
            QTest::addRow("%s rule", name.constData()) << key.rule << row.rule;
    }
}

// The type, the default and the integer rule that docs/configuration.md gives each key are those
// of the key's table row.
void tst_ConfigurationDocs::documentedColumnsAreTheKeyTables()
{
    QFETCH(QString, documented);
    QFETCH(QString, inTable);
    QCOMPARE(documented, inTable);
}

// Parses a minimal valid configuration with one extra line in the given group; an empty line gives
// the baseline. Each call overwrites the same file, so a result must not depend on the file
// afterwards.
ServerConfig tst_ConfigurationDocs::parseWith(const QString& group, const QString& line)
{
    QByteArray text = "[Common]\nremoteObjectsLib = " VORN_SAMPLE_OBJECTS_LIBRARY "\n";
    // The common line has to be written before the listener header, or it would belong to the
    // listener section.
    if (group == commonGroup)
        text += line.toUtf8() + '\n';
    text += "[Listener.docs]\naddress = 127.0.0.1\nport = 8765\n";
    if (group == listenerGroup)
        text += line.toUtf8() + '\n';
    const QString path = m_directory.filePath(QStringLiteral("docs.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return {};
    // Closing flushes the buffered text, which the parser needs to find when it opens the path
    // itself.
    file.close();
    return parseConfigFile(path);
}

void tst_ConfigurationDocs::documentedDefaultIsTheDefault_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Only defaults that can be written as a value: a literal, or an empty text. An empty list
    // has no written form (an empty value is a list of one empty entry).
    static const QRegularExpression literal(QStringLiteral("^`([^`]*)`$"));
    for (const DocumentedKey& key : documentedKeys()) {
        // The whole cell must be one literal: "`20`" gives 20, while "required" and an empty list
        // are skipped. An empty text keeps the empty value and is written as "key = ".
        const QRegularExpressionMatch match = literal.match(key.defaultColumn);
        QString value;
        if (match.hasMatch())
            value = match.captured(1);
        else if (!(key.defaultColumn.startsWith(QLatin1String("empty")) && key.type == "text"))
            continue;
        QTest::addRow("%s %s", qPrintable(key.group), qPrintable(key.key))
            << key.group << key.key << value;
    }
}

// Writing the documented default gives the record that leaving the key out gives.
void tst_ConfigurationDocs::documentedDefaultIsTheDefault()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const ServerConfig without = parseWith(group, QString());
    QVERIFY2(without.ok, qPrintable(without.error));
    const ServerConfig with = parseWith(group, key + QStringLiteral(" = ") + value);
    QVERIFY2(with.ok, qPrintable(with.error));
    // Each parse has a single listener section, so index 0 is the one that received the line.
    const QVariantMap expected = group == commonGroup ? commonValues(without.common)
                                                      : listenerValues(without.listeners.value(0));
    const QVariantMap actual = group == commonGroup ? commonValues(with.common)
                                                    : listenerValues(with.listeners.value(0));
    // Without this check an unknown key would pass, since value() returns an invalid QVariant for
    // it on both sides.
    QVERIFY2(expected.contains(key), qPrintable(key));
    QCOMPARE(actual.value(key), expected.value(key));
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_ConfigurationDocs)
#include "tst_configurationdocs.moc"
