/*
 * Checks how an INI configuration file is turned into a ServerConfig, and which error message
 * comes back when it cannot be. Fixtures are written to a temporary directory, then either parsed
 * in one go by parseConfigFile or handed to a ConfigFileParser, on which keys are registered
 * first, then read, then fetched through typed getters. Messages are compared as whole strings, so
 * both their wording and the order in which problems are found are fixed by these tests. A parser
 * holds on to the first error it meets, so a new case needs a new parser.
 */
#include "ConfigFileParser.h"
#include "ServerConfig.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace Vorn::Server;

// Qt Test calls the private slots in declaration order, after initTestCase; if that one fails, no
// other test runs. A slot ending in _data fills the table for the slot of the same name without
// that ending, which then runs once per row.
class tst_ConfigParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void reportsFirstStructuralProblem_data();
    void reportsFirstStructuralProblem();
    void missingFileFailsToOpen();
    void acceptsCaseInsensitiveBooleanAndNestedKeys();
    void decodesGroupNamesAsQSettingsDoes_data();
    void decodesGroupNamesAsQSettingsDoes();
    void listsListenersInFileOrder();

    void identifierRule_data();
    void identifierRule();
    void firstErrorWins();
    void refusesDuplicateKeyRegistration();
    void gettersConvertOnDemand_data();
    void gettersConvertOnDemand();
    void gettersReturnDefaultsOnceErrorLatched();
    void containsNeedsRegisteredKeyPresentInFile();
    void validateGroupKeysRefusesUnregisteredGroup();

private:
    QString writeFile(const QByteArray& content);

    // Removed with its contents when the test object is destroyed, so fixtures need no cleanup of
    // their own.
    QTemporaryDir m_dir;
    // Filled by initTestCase and read by writeFile, so it must be set before the first fixture is
    // written.
    QString m_library;
    // Gives each fixture its own name (conf1.ini, conf2.ini and so on), so that a test writing two
    // files, as identifierRule does, leaves the first one intact.
    int m_fileCount = 0;
};

void tst_ConfigParser::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
    m_library = m_dir.filePath(QStringLiteral("libobjects.so"));
    QFile library(m_library);
    QVERIFY(library.open(QIODevice::WriteOnly));
    // Parses succeed with this text in the library's place, so a successful parse does not depend
    // on the file being loadable.
    library.write("not really a library");
    library.close();
    // ExeOwner is added to the permissions the file already has; setting it alone would take away
    // the right to read the file.
    QVERIFY(library.setPermissions(library.permissions() | QFile::ExeOwner));
}

// Writes the content to a new file; %LIB% stands for an executable file.
QString tst_ConfigParser::writeFile(const QByteArray& content)
{
    const QString path = m_dir.filePath(QStringLiteral("conf%1.ini").arg(++m_fileCount));
    QFile file(path);
    // QVERIFY cannot be used here: on failure it executes a bare return, which does not compile in
    // a function returning QString. qFatal ends the whole run instead.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write test fixture");
    // QByteArray::replace works in place, so the const argument is copied first. Fixtures without
    // %LIB% pass through unchanged.
    QByteArray text = content;
    // Nothing closes the file explicitly: the QFile destructor flushes and closes it on return,
    // before the caller can parse the path.
    file.write(text.replace("%LIB%", m_library.toUtf8()));
    return path;
}

// Smallest Common group that passes. Lines appended directly after it still belong to Common, as
// the "foo = 1" row uses.
static const QByteArray validCommon = "[Common]\nremoteObjectsLib = %LIB%\n";
// Smallest listener group that passes. It leaves Listener.a as the open group, so text such as
// "compress = yes" appended to it becomes a key of that listener until another header follows.
static const QByteArray validListener = "[Listener.a]\naddress = 127.0.0.1\nport = 8080\n";

// Shared ending of the messages about group names. The leading space separates it from the
// sentence it is appended to.
static QString groupRules()
{
    return QStringLiteral(" Only 'Common' and names starting with 'Listener.' are valid. Group "
                          "names are case sensitive and must be unique.");
}

// Builds the complete message for a value that has the wrong form. The rule is appended after
// arg() has run, so its text is not searched for place markers. This message carries no file path,
// unlike many of the others.
static QString badValue(const char* key, const char* group, const char* rule)
{
    return QStringLiteral("Config file parser failed to parse file. Key %1 on group %2 has an "
                          "invalid value. ")
               .arg(QLatin1String(key), QLatin1String(group))
        + QLatin1String(rule);
}

static const char* const quint16Rule
    = "Unsigned short values (quint16) must be integers between 0 and 65535.";
static const char* const qint32Rule = "Signed 4-byte integer values (qint32) must be integers "
                                      "between -2147483648 and +2147483647.";
static const char* const boolRule = "Boolean values must be true or false.";

// The expected error holds %1 for the file path; an empty one means the parse succeeds.
void tst_ConfigParser::reportsFirstStructuralProblem_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // The two-argument arg() fills both markers in one pass, so passing "%1" for the first keeps
    // that marker in the result for the test to fill with the path. Chained calls would fail: the
    // second would replace the "%1" that the first had just put back.
    const QString notValid = QStringLiteral("Failed to parse config file %1. Group name %2 is not "
                                            "valid.");
    QTest::newRow("lower-case common group")
        << "[common]\nremoteObjectsLib = %LIB%\n" + validListener
        << notValid.arg(QStringLiteral("%1"), QStringLiteral("common")) + groupRules();
    QTest::newRow("unknown group")
        << validCommon + validListener + "[Other]\nx = 1\n"
        << notValid.arg(QStringLiteral("%1"), QStringLiteral("Other")) + groupRules();
    // Spaces inside the brackets count as part of the name, and the message quotes them. Spaces
    // outside the brackets are accepted, as a later row shows.
    QTest::newRow("spaces inside brackets")
        << "[ Common ]\nremoteObjectsLib = %LIB%\n" + validListener
        << notValid.arg(QStringLiteral("%1"), QStringLiteral(" Common ")) + groupRules();
    QTest::newRow("common group twice")
        << validCommon + validListener + "[Common]\nlogLevel = Info\n"
        << QStringLiteral("Failed to parse config file %1. Group name Common appeared more "
                          "than once.")
            + groupRules();
    QTest::newRow("listener group twice")
        << validCommon + validListener + validListener
        << QStringLiteral("Failed to parse config file %1. Group name Listener.a appeared "
                          "more than once.")
            + groupRules();
    // Unique as QSettings reads the names, which would otherwise merge the groups silently.
    QTest::newRow("listener group repeated through a %-escape")
        << validCommon + validListener + "[Listener.%61]\ncompress = true\n"
        << QStringLiteral("Failed to parse config file %1. Group name Listener.%61 appeared "
                          "more than once.")
            + groupRules();
    // %U0061 stands for "a" and the trailing space is dropped on decoding, so the name equals
    // Listener.a. The message quotes the name as written, which is why two spaces precede
    // "appeared".
    QTest::newRow("listener group repeated through a %U-escape and spaces")
        << validCommon + validListener + "[Listener.%U0061 ]\ncompress = true\n"
        << QStringLiteral("Failed to parse config file %1. Group name Listener.%U0061  appeared "
                          "more than once.")
            + groupRules();
    // This decodes to Common too, yet it is reported as not valid and not as a repeat: the
    // spelling in the file has to be exactly Common or start with "Listener.", and that test comes
    // before the one for uniqueness.
    QTest::newRow("common group repeated through a %U-escape")
        << validCommon + validListener + "[Co%U006dmon]\nlogLevel = Info\n"
        << notValid.arg(QStringLiteral("%1"), QStringLiteral("Co%U006dmon")) + groupRules();
    // The percent sign is outside the characters allowed in identifiers, so this row passes only
    // if the decoded name, Listener.a, is the one that gets registered.
    QTest::newRow("a %-escaped listener name alone is valid")
        << validCommon + "[Listener.%61]\naddress = 127.0.0.1\nport = 80\n"
        << QString();

    // Faults in two groups: the first in the file is reported, not the first in any other order.
    QTest::newRow("typed reading follows the file order")
        << validCommon + "[Listener.z]\naddress = 127.0.0.1\nport = 80\ncompress = x\n"
            + "[Listener.a]\naddress = 127.0.0.1\nport = 70000\n"
        << badValue("compress", "Listener.z", boolRule);
    // File order also holds between the two kinds of group: the bad workerCount in Common goes
    // unreported because the listener stands above it. The QByteArray wrapper is needed because
    // two string literals cannot be joined with the plus operator.
    QTest::newRow("a listener before the common group is read first")
        << "[Listener.a]\naddress = 127.0.0.1\nport = 80\ncompress = x\n"
            + QByteArray("[Common]\nremoteObjectsLib = %LIB%\nworkerCount = x\n")
        << badValue("compress", "Listener.a", boolRule);
    // Both listeners hold an unregistered key, foo in Listener.z and bar in Listener.a. Sorted
    // order would report bar first.
    QTest::newRow("group key check follows the file order")
        << validCommon + "[Listener.z]\naddress = 127.0.0.1\nport = 80\nfoo = 1\n"
            + "[Listener.a]\naddress = 127.0.0.1\nport = 81\nbar = 1\n"
        << QStringLiteral("Config file parser failed. Config file %1 has group Listener.z with "
                          "the following invalid keys foo.");
    // The value 0 is refused although it is a well-formed integer, so this check comes after the
    // typed reading. Port 0 in Listener.a must stay unreported, because Listener.z comes first in
    // the file.
    QTest::newRow("listener checks follow the file order")
        << validCommon + "[Listener.z]\naddress = 127.0.0.1\nport = 80\nmaxConnections = 0\n"
            + "[Listener.a]\naddress = 127.0.0.1\nport = 0\n"
        << QStringLiteral("Failed to parse configuration file %1. Listener option "
                          "maxConnections must be a positive integer or equal to -1 to disable "
                          "limits on number of connections.");
    QTest::newRow("spaces around brackets accepted")
        << QByteArray("  [Common]  \nremoteObjectsLib = %LIB%\n\t[Listener.a] \n"
                      "address = ::1\nport = 1\n")
        << QString();
    // A line counts as a group header only when nothing but white space follows the closing
    // bracket. Here that leaves Common as the one recognised group, hence the complaint about
    // listeners.
    QTest::newRow("text after bracket is no section line")
        << validCommon + "[Listener.a] trailing\naddress = 127.0.0.1\nport = 80\n"
        << QStringLiteral("Failed to parse config file %1. File must have at least one "
                          "listener.");
    QTest::newRow("common group only")
        << validCommon
        << QStringLiteral("Failed to parse config file %1. File must have at least one "
                          "listener.");
    QTest::newRow("listener groups only")
        << validListener << QStringLiteral("Failed to parse config file %1. Missing Common group.");
    // QSettings knows a group only through its keys, so a header with nothing below it does not
    // count as a listener.
    QTest::newRow("only listener section is empty")
        << validCommon + "[Listener.a]\n"
        << QStringLiteral("Failed to parse config file %1. File must have at least one "
                          "listener.");
    // The empty group is passed over instead of being reported for its missing port, as long as
    // another listener has keys.
    QTest::newRow("empty listener section beside a full one")
        << validCommon + "[Listener.empty]\n" + validListener << QString();
    QTest::newRow("invalid identifier in group name")
        << validCommon + "[Listener.a-b]\naddress = 127.0.0.1\nport = 80\n"
        << QStringLiteral("Config file parser failed. Identifier Listener.a-b is invalid. "
                          "Identifiers must only contain letters [a-z, A-Z], digits [0-9], "
                          "spaces or points");

    QTest::newRow("missing required string key")
        << "[Common]\nlogLevel = Info\n" + validListener
        << QStringLiteral("Config file parser failed to parse file. File does not contain "
                          "required key remoteObjectsLib on group Common.");
    QTest::newRow("missing required port")
        << validCommon + "[Listener.a]\naddress = 127.0.0.1\n"
        << QStringLiteral("Config file parser failed to parse file. File does not contain "
                          "required key port on group Listener.a.");
    // Key names are case sensitive. The file has two faults, the absent "port" and the unknown
    // "Port"; the missing required key is reported because it is found before unregistered keys
    // are looked for.
    QTest::newRow("port spelt with capital letter")
        << validCommon + "[Listener.a]\naddress = 127.0.0.1\nPort = 80\n"
        << QStringLiteral("Config file parser failed to parse file. File does not contain "
                          "required key port on group Listener.a.");
    // One above the largest quint16. The value must be refused, not wrapped round to 0.
    QTest::newRow("port above 65535")
        << validCommon + "[Listener.a]\naddress = 127.0.0.1\nport = 65536\n"
        << badValue("port", "Listener.a", quint16Rule);
    QTest::newRow("negative port") << validCommon + "[Listener.a]\naddress = 127.0.0.1\nport = -1\n"
                                   << badValue("port", "Listener.a", quint16Rule);
    QTest::newRow("empty port") << validCommon + "[Listener.a]\naddress = 127.0.0.1\nport =\n"
                                << badValue("port", "Listener.a", quint16Rule);
    // QSettings splits an unquoted value at commas, so this arrives as a list of two entries. It
    // gets the range message and not the one about conversion.
    QTest::newRow("port as list") << validCommon
            + "[Listener.a]\naddress = 127.0.0.1\nport = 80, 81\n"
                                  << badValue("port", "Listener.a", quint16Rule);
    // @Invalid() is how QSettings writes a QVariant without a type. The key exists, so it is not
    // reported as missing, but nothing can be converted, which gives a message naming the C++ type
    // instead of the allowed range.
    QTest::newRow("port without value type")
        << validCommon + "[Listener.a]\naddress = 127.0.0.1\nport = @Invalid()\n"
        << QStringLiteral("Config file parser failed to parse file. Key port on group "
                          "Listener.a has a value that cannot be converted to type ushort.");
    QTest::newRow("qint32 above its range")
        << validCommon + validListener + "maxConnections = 2147483648\n"
        << badValue("maxConnections", "Listener.a", qint32Rule);
    QTest::newRow("qint32 not a number")
        << "[Common]\nremoteObjectsLib = %LIB%\nworkerCount = four\n" + validListener
        << badValue("workerCount", "Common", qint32Rule);
    QTest::newRow("empty qint32") << validCommon + validListener + "maxConnections =\n"
                                  << badValue("maxConnections", "Listener.a", qint32Rule);
    QTest::newRow("qint32 without value type")
        << validCommon + validListener + "maxConnections = @Invalid()\n"
        << QStringLiteral("Config file parser failed to parse file. Key maxConnections on "
                          "group Listener.a has a value that cannot be converted to type int.");
    // Only the words true and false are taken. "yes", "1" and an empty value are all errors,
    // although a QVariant holding "yes" or "1" would convert to true by itself.
    QTest::newRow("boolean yes") << validCommon + validListener + "compress = yes\n"
                                 << badValue("compress", "Listener.a", boolRule);
    QTest::newRow("boolean 1") << validCommon + validListener + "compress = 1\n"
                               << badValue("compress", "Listener.a", boolRule);
    QTest::newRow("empty boolean") << validCommon + validListener + "compress =\n"
                                   << badValue("compress", "Listener.a", boolRule);
    QTest::newRow("string without value type")
        << "[Common]\nremoteObjectsLib = @Invalid()\n" + validListener
        << QStringLiteral("Config file parser failed to parse file. Key remoteObjectsLib on "
                          "group Common has a value that cannot be converted to type QString.");
    QTest::newRow("string list without value type")
        << validCommon + validListener + "ciphers = @Invalid()\n"
        << QStringLiteral("Config file parser failed to parse file. Key ciphers on group "
                          "Listener.a has a value that cannot be converted to type "
                          "QStringList.");
    QTest::newRow("common keys read before listener keys")
        << "[Common]\nremoteObjectsLib = %LIB%\nworkerCount = x\n" + validListener
            + "compress = x\n"
        << badValue("workerCount", "Common", qint32Rule);

    QTest::newRow("unregistered common key")
        << validCommon + "foo = 1\n" + validListener
        << QStringLiteral("Config file parser failed. Config file %1 has group Common with "
                          "the following invalid keys foo.");
    // The message lists all unregistered keys of the group, sorted as QSettings returns them:
    // alpha comes before zeta although the file has them the other way round.
    QTest::newRow("unregistered listener keys listed in settings order")
        << validCommon + validListener + "zeta = 1\nalpha = 2\n"
        << QStringLiteral("Config file parser failed. Config file %1 has group Listener.a "
                          "with the following invalid keys alpha,zeta.");
    // Keys above the first header belong to no group in QSettings. They are collected into one
    // message, sorted as in the row before.
    QTest::newRow("key above the first group")
        << "stray = 1\nother = 2\n" + validCommon + validListener
        << QStringLiteral("Config file parser failed. Config file %1 has the following keys "
                          "that do not belong to any group: other,stray.");
    // A slash in a key separates groups in QSettings, so this line creates the group Other without
    // any header. A scan of the header lines cannot see it, and the message differs from the one
    // for an invalid header.
    QTest::newRow("group only reachable through a key path")
        << "Other/x = 1\n" + validCommon + validListener
        << QStringLiteral("Config file parser failed. Config file %1 has invalid group Other.");
    // QSettings reads this as key b in the subgroup a of Common, so it is not among Common's
    // direct keys and the check for unregistered keys passes over it.
    QTest::newRow("nested key in a group is ignored")
        << "[Common]\nremoteObjectsLib = %LIB%\na/b = 1\n" + validListener << QString();
    QTest::newRow("comments and blank lines")
        << "; a comment\n\n" + validCommon + "# another\n" + validListener << QString();
}

void tst_ConfigParser::reportsFirstStructuralProblem()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    const QString path = writeFile(content);
    const ServerConfig config = parseConfigFile(path);

    if (expected.isEmpty()) {
        QVERIFY2(config.ok, qPrintable(config.error));
        QCOMPARE(config.error, QString());
    } else {
        // Puts the fixture's path in place of %1, which could not be known when the rows were
        // built. Escapes in the expected names survive, since neither %61 nor %U0061 contains
        // "%1".
        QCOMPARE(config.error, expected.replace(QLatin1String("%1"), path));
        QVERIFY(!config.ok);
        // A failed parse hands back no listeners, even in rows where an earlier listener group was
        // complete.
        QVERIFY(config.listeners.isEmpty());
    }
}

void tst_ConfigParser::decodesGroupNamesAsQSettingsDoes_data()
{
    QTest::addColumn<QString>("sectionName");

    // Besides valid escapes, the list holds cut-off and malformed ones such as %6, %U00 and %zz,
    // backslashes and surplus slashes, and an escaped slash (%2F), since each of these can change
    // the name under which QSettings files the key.
    for (const char* name :
         { "Listener.a", "Listener.%61", "Listener.%U0062c", "Listener.a\\b", "Listener.a/",
           "Listener.a//b", "/Listener.a", "Listener.%zz", "Listener.%6", "Listener.%U00",
           "Listener.%", "  Listener.x  ", "Listener.%2F" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The uniqueness test must see the names QSettings sees; QSettings itself is the reference.
void tst_ConfigParser::decodesGroupNamesAsQSettingsDoes()
{
    QFETCH(QString, sectionName);

    const QString path = writeFile("[" + sectionName.toLatin1() + "]\nkey = 1\n");
    const QSettings settings(path, QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    // Exactly one key must come back, or the name derived below would not belong to the section
    // under test.
    QCOMPARE(keys.size(), 1);
    QString expected = keys.constFirst();
    // Cuts the last four characters from the full key: "Listener.%61" gives "Listener.a/key",
    // which leaves "Listener.a".
    expected.chop(int(qstrlen("/key")));
    QCOMPARE(settingsGroupName(sectionName), expected);
}

// The names are deliberately out of alphabetical order and each port marks its position in the
// file. Sorted groups would give 8003, 8004, 8001, 8002 instead of the ascending list.
void tst_ConfigParser::listsListenersInFileOrder()
{
    QByteArray content = validCommon;
    const QStringList names { "Listener.m", "Listener.z", "Listener.a", "Listener.b" };
    quint16 port = 8000;
    // The port is incremented before use, so the first listener gets 8001.
    for (const QString& name : names)
        content += "[" + name.toLatin1()
            + "]\naddress = 127.0.0.1\nport = " + QByteArray::number(++port) + "\n";
    const ServerConfig config = parseConfigFile(writeFile(content));
    QVERIFY2(config.ok, qPrintable(config.error));
    QList<quint16> ports;
    for (const ListenerConfig& listener : config.listeners)
        ports.append(listener.port);
    QCOMPARE(ports, (QList<quint16> { 8001, 8002, 8003, 8004 }));
}

void tst_ConfigParser::missingFileFailsToOpen()
{
    const QString path = m_dir.filePath(QStringLiteral("absent.ini"));
    const ServerConfig config = parseConfigFile(path);
    QVERIFY(!config.ok);
    QCOMPARE(
        config.error,
        QStringLiteral("Failed to parse configuration file %1. Failed to open file.").arg(path));

    // The old text must be replaced on failure and cleared on success. The second call below
    // therefore starts with the message left by the first one.
    QString error = QStringLiteral("stale");
    // A directory exists but cannot be opened as a file, so this reaches the open failure by
    // another way than the absent path above.
    QVERIFY(!checkConfigFileGroups(m_dir.path(), error));
    QCOMPARE(error,
             QStringLiteral("Failed to parse configuration file %1. Failed to open file.")
                 .arg(m_dir.path()));
    QVERIFY(checkConfigFileGroups(writeFile(validCommon + validListener), error));
    QCOMPARE(error, QString());
}

void tst_ConfigParser::acceptsCaseInsensitiveBooleanAndNestedKeys()
{
    // Both lines land in Listener.a, the group left open by validListener. Mixed case is accepted
    // for the values, not for the key names.
    const ServerConfig config = parseConfigFile(
        writeFile(validCommon + validListener + "compress = TRUE\ntwoWaySSL = False\n"));
    QVERIFY2(config.ok, qPrintable(config.error));
    QCOMPARE(config.listeners.size(), 1);
    QCOMPARE(config.listeners.at(0).compress, true);
    QCOMPARE(config.listeners.at(0).twoWaySSL, false);
}

void tst_ConfigParser::identifierRule_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");

    const QString invalid = QStringLiteral("Config file parser failed. Identifier %1 is invalid. "
                                           "Identifiers must only contain letters [a-z, A-Z], "
                                           "digits [0-9], spaces or points");
    QTest::newRow("letters digits spaces points") << QByteArray("Listener.my group 2") << QString();
    // The empty name is put into the message as it is, which leaves two spaces between
    // "Identifier" and "is".
    QTest::newRow("empty") << QByteArray()
                           << QStringLiteral("Config file parser failed. Identifier  is empty.");
    QTest::newRow("dash") << QByteArray("a-b") << invalid.arg(QStringLiteral("a-b"));
    QTest::newRow("slash") << QByteArray("a/b") << invalid.arg(QStringLiteral("a/b"));
    QTest::newRow("underscore") << QByteArray("a_b") << invalid.arg(QStringLiteral("a_b"));
    QTest::newRow("latin-1 letter")
        << QByteArray("caf\xe9") << invalid.arg(QString::fromLatin1("caf\xe9"));
    // The explicit size keeps the bytes after the NUL, which the constructor would otherwise drop.
    // The other four bytes are letters, so the NUL itself makes the name invalid, while the quoted
    // name stops in front of it.
    QTest::newRow("quoted up to NUL")
        << QByteArray("ab\0cd", 5) << invalid.arg(QStringLiteral("ab"));
}

void tst_ConfigParser::identifierRule()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);

    ConfigFileParser parser(writeFile(validCommon));
    // The check also records its error in the parser, so the return value, the error flag and the
    // message must agree. An empty expected text means the name is valid.
    QCOMPARE(parser.isValidIdentifier(name), expected.isEmpty());
    QCOMPARE(parser.hasError(), !expected.isEmpty());
    QCOMPARE(parser.errorMessage(), expected);

    // Registration applies the same rule to group and key names.
    ConfigFileParser registering(writeFile(validCommon));
    // A second parser is needed because the first may already hold an error, which would block
    // registration. A refused key name must not leave its group registered either.
    registering.addStringKey("Common", name, true);
    QCOMPARE(registering.errorMessage(), expected);
    QCOMPARE(registering.isGroupRegistered("Common"), expected.isEmpty());
}

void tst_ConfigParser::firstErrorWins()
{
    ConfigFileParser parser(writeFile(validCommon));
    QVERIFY(!parser.hasError());
    parser.setError(QStringLiteral("first"));
    parser.setError(QStringLiteral("second"));
    // The check still answers false for the bad name, but its own message is dropped in favour of
    // "first".
    QVERIFY(!parser.isValidIdentifier("a-b"));
    QVERIFY(parser.hasError());
    QCOMPARE(parser.errorMessage(), QStringLiteral("first"));

    // Once an error is latched nothing more is registered.
    parser.addStringKey("Common", "logTo", true);
    QVERIFY(!parser.isGroupRegistered("Common"));
    QVERIFY(!parser.readKeys());
}

void tst_ConfigParser::refusesDuplicateKeyRegistration()
{
    ConfigFileParser parser(writeFile(validCommon));
    parser.addStringKey("Common", "logTo", true);
    // The type differs from the first registration and is still refused: a key name can be
    // registered once per group, whatever its type.
    parser.addInt32Key("Common", "logTo");
    QCOMPARE(parser.errorMessage(),
             QStringLiteral("Config file parser received two entries with same key logTo for "
                            "group Common."));
}

void tst_ConfigParser::gettersConvertOnDemand_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("string") << QByteArray("k = hello world") << "string" << QVariant("hello world");
    // This must be an empty string that is not null, whereas the unquoted comma row expects a null
    // one. QCOMPARE treats the two as equal, so the test compares isNull() as well.
    QTest::newRow("empty string") << QByteArray("k =") << "string" << QVariant(QString(""));
    QTest::newRow("quoted comma string")
        << QByteArray("k = \"a, b\"") << "string" << QVariant("a, b");
    // The value arrives as a list of two entries, and QVariant turns a list into a string only
    // when it has exactly one. Reading the keys still succeeds here; the getter returns a null
    // string.
    QTest::newRow("unquoted comma string is no string")
        << QByteArray("k = a, b") << "string" << QVariant(QString());
    // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
    // would give a wider type.
    QTest::newRow("int") << QByteArray("k = -2147483648") << "int" << QVariant(-2147483647 - 1);
    // fromValue keeps the type ushort; a QVariant made from the plain literal would hold an int.
    QTest::newRow("ushort") << QByteArray("k = 65535") << "ushort"
                            << QVariant::fromValue<quint16>(65535);
    QTest::newRow("bool upper case") << QByteArray("k = TRUE") << "bool" << QVariant(true);
    QTest::newRow("bool false") << QByteArray("k = false") << "bool" << QVariant(false);
    QTest::newRow("list") << QByteArray("k = a, b ,c") << "list"
                          << QVariant(QStringList { "a", "b", "c" });
    QTest::newRow("single item list")
        << QByteArray("k = a") << "list" << QVariant(QStringList { "a" });
    // An empty value is an empty string, which converts to a list holding that one string and not
    // to an empty list.
    QTest::newRow("empty list value is one empty entry")
        << QByteArray("k =") << "list" << QVariant(QStringList { "" });
}

void tst_ConfigParser::gettersConvertOnDemand()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, getter);
    QFETCH(QVariant, expected);

    ConfigFileParser parser(writeFile("[G]\n" + line + "\n"));
    if (getter == QLatin1String("string"))
        parser.addStringKey("G", "k", true);
    else if (getter == QLatin1String("int"))
        parser.addInt32Key("G", "k");
    else if (getter == QLatin1String("ushort"))
        parser.addUInt16Key("G", "k");
    else if (getter == QLatin1String("bool"))
        parser.addBoolKey("G", "k");
    else
        parser.addStringListKey("G", "k");
    // Registration has to come before this call, and the getters after it. The row's value must
    // already pass here, so the comparisons below concern conversion alone.
    QVERIFY2(parser.readKeys(), qPrintable(parser.errorMessage()));
    QVERIFY(parser.contains("G", "k"));

    if (getter == QLatin1String("string")) {
        QCOMPARE(parser.getString("G", "k"), expected.toString());
        QCOMPARE(parser.getString("G", "k").isNull(), expected.toString().isNull());
    } else if (getter == QLatin1String("int")) {
        QCOMPARE(parser.getInt("G", "k"), expected.toInt());
    } else if (getter == QLatin1String("ushort")) {
        QCOMPARE(parser.getUShort("G", "k"), expected.value<quint16>());
    } else if (getter == QLatin1String("bool")) {
        QCOMPARE(parser.getBool("G", "k"), expected.toBool());
    } else {
        QCOMPARE(parser.getStringList("G", "k"), expected.toStringList());
    }
}

void tst_ConfigParser::gettersReturnDefaultsOnceErrorLatched()
{
    // Each value differs from its type's default, so the defaults checked after setError cannot be
    // mistaken for values from the file.
    ConfigFileParser parser(writeFile("[G]\ns = text\ni = 5\nu = 7\nb = true\nl = a, b\n"));
    parser.addStringKey("G", "s", true);
    parser.addInt32Key("G", "i");
    parser.addUInt16Key("G", "u");
    parser.addBoolKey("G", "b");
    parser.addStringListKey("G", "l");
    QVERIFY(parser.readKeys());
    QCOMPARE(parser.getString("G", "s"), QStringLiteral("text"));
    // Asking for a key or group that was never registered yields the type's default.
    QCOMPARE(parser.getString("G", "unregistered"), QString());
    QCOMPARE(parser.getInt("Other", "i"), 0);

    parser.setError(QStringLiteral("late"));
    QVERIFY(parser.getString("G", "s").isNull());
    QCOMPARE(parser.getInt("G", "i"), 0);
    QCOMPARE(parser.getUShort("G", "u"), quint16(0));
    QCOMPARE(parser.getBool("G", "b"), false);
    QCOMPARE(parser.getStringList("G", "l"), QStringList());
    // Presence does not depend on the error latch.
    QVERIFY(parser.contains("G", "s"));
}

void tst_ConfigParser::containsNeedsRegisteredKeyPresentInFile()
{
    ConfigFileParser parser(writeFile("[G]\npresent = 1\nunregistered = 2\n"));
    parser.addInt32Key("G", "present");
    // Registering an integer key that the file lacks does not make readKeys fail. Callers find out
    // through contains, since getInt returns 0 for a missing key as well as for a real 0.
    parser.addInt32Key("G", "absent");
    QVERIFY(parser.readKeys());
    QVERIFY(parser.contains("G", "present"));
    QVERIFY(!parser.contains("G", "absent"));
    QVERIFY(!parser.contains("G", "unregistered"));
    QVERIFY(!parser.contains("H", "present"));
    // The complaint covers keys that are in the file but not registered. The opposite case,
    // "absent", does not appear in the message.
    QVERIFY(!parser.validateGroupKeys("G"));
    QCOMPARE(parser.errorMessage(),
             QStringLiteral("Config file parser failed. Config file %1 has group G with the "
                            "following invalid keys unregistered.")
                 .arg(parser.filePath()));
}

void tst_ConfigParser::validateGroupKeysRefusesUnregisteredGroup()
{
    ConfigFileParser parser(writeFile("[G]\nk = 1\n"));
    parser.addInt32Key("G", "k");
    // Works without readKeys: the registered names and the file are enough for this check.
    QVERIFY(parser.validateGroupKeys("G"));
    // H is missing from both the registration and the file. It is refused with its own message
    // instead of passing for having no invalid keys.
    QVERIFY(!parser.validateGroupKeys("H"));
    QCOMPARE(parser.errorMessage(),
             QStringLiteral("Config file parser failed to validate keys in group H. Group does "
                            "not exist."));
}

// Provides a main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ConfigParser)
#include "tst_configparser.moc"
