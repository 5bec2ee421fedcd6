/*
 * Checks how parseConfigFile treats the Common group: defaults, accepted values, the error for
 * each refused one, and what a failure leaves behind. Each test passes its option lines to
 * writeConfig, which fills in the placeholders, adds a valid listener and writes a new numbered
 * file; the test then parses that file and compares the returned record. The tests share one
 * temporary folder, which is also the working directory, and two fixture files made in
 * initTestCase. They also share the process-wide record behind globalServerConfig, which a
 * successful parse replaces, so the test that expects it fresh has to run first.
 */
#include "ServerConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace Vorn::Server;

class tst_CommonConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Must stay the first test. Qt Test runs the slots in the order of declaration, and the later
    // tests parse valid files, after which the global record is no longer fresh.
    void globalCopyChangesOnlyOnSuccess();
    void defaultsWhenOnlyLibraryGiven();
    void storesValuesAsWritten();
    void checksCommonValues_data();
    void checksCommonValues();
    void fileChecksCreateAndTruncateNothing_data();
    void fileChecksCreateAndTruncateNothing();
    void logToDisableIsAFilePath();
    void failedCheckLeavesCommonDefaults();

private:
    QString writeConfig(const QByteArray& commonLines);
    QByteArray expand(QByteArray text) const;

    QTemporaryDir m_dir;
    QString m_library;
    QString m_plainFile;
    // Shared by writeConfig and the file check test, and raised before each use, so no name
    // repeats. The first configuration is conf1.ini; a file check row takes two numbers, one for
    // its folder and the next for its configuration.
    int m_fileCount = 0;
};

// Follows the common lines in each written file, so a refusal comes from the Common group and not
// from a missing listener. The common lines must end in a newline, or the group header would be
// glued to the last value.
static const QByteArray listener = "[Listener.a]\naddress = 127.0.0.1\nport = 8080\n";

void tst_CommonConfig::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
    // Relative log and pid paths land in the temporary folder.
    QVERIFY(QDir::setCurrent(m_dir.path()));

    m_library = m_dir.filePath(QStringLiteral("libobjects.so"));
    m_plainFile = m_dir.filePath(QStringLiteral("plain.so"));
    // Both files hold the same plain text, which is no real library. That the first is accepted
    // shows that parsing looks at the file and its permissions but does not load it.
    for (const QString& path : { m_library, m_plainFile }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("contents");
    }
    // The two files differ in their execute permission: one gains it for the owner, while the
    // other is set to exactly read and write for the owner, whatever mode it was created with.
    QVERIFY(QFile::setPermissions(m_library, QFile::permissions(m_library) | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(m_plainFile, QFile::ReadOwner | QFile::WriteOwner));
}

// %DIR% is the temporary folder, %LIB% an executable file, %PLAIN% a file that is not
// executable, %CORES% the core count.
QByteArray tst_CommonConfig::expand(QByteArray text) const
{
    // The text is taken by value, so the caller's bytes stay as they are. With 8 cores %CORES%
    // becomes 8, the first number past the valid cores 0 to 7.
    return text.replace("%DIR%", m_dir.path().toUtf8())
        .replace("%LIB%", m_library.toUtf8())
        .replace("%PLAIN%", m_plainFile.toUtf8())
        .replace("%CORES%", QByteArray::number(QThread::idealThreadCount()));
}

QString tst_CommonConfig::writeConfig(const QByteArray& commonLines)
{
    const QString path = m_dir.filePath(QStringLiteral("conf%1.ini").arg(++m_fileCount));
    QFile file(path);
    // QVERIFY returns without a value and so cannot be used in a function that returns a path;
    // qFatal ends the whole run instead.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write test fixture");
    file.write("[Common]\n" + expand(commonLines) + listener);
    return path;
}

void tst_CommonConfig::globalCopyChangesOnlyOnSuccess()
{
    // Nothing has been parsed yet, so this is the record in its initial state: not ok, with
    // default values and no listeners.
    QVERIFY(!globalServerConfig().ok);
    QCOMPARE(globalServerConfig().common.logTo, QStringLiteral("syslog"));
    QVERIFY(globalServerConfig().listeners.isEmpty());

    // Refused because remoteObjectsLib is missing. The valid Info level must not reach the global
    // record, which still says Warning.
    QVERIFY(!parseConfigFile(writeConfig("logLevel = Info\n")).ok);
    QVERIFY2(!globalServerConfig().ok, "a failed parse replaced the fresh record");
    QCOMPARE(globalServerConfig().common.logLevel, QStringLiteral("Warning"));

    // The first success replaces the global record as a whole: its ok flag, its common values and
    // its one listener.
    const ServerConfig good
        = parseConfigFile(writeConfig("remoteObjectsLib = %LIB%\nlogLevel = Debug\n"));
    QVERIFY2(good.ok, qPrintable(good.error));
    QVERIFY(globalServerConfig().ok);
    QCOMPARE(globalServerConfig().common.logLevel, QStringLiteral("Debug"));
    QCOMPARE(globalServerConfig().listeners.size(), 1);

    // A failure after a success keeps the last good record, so the level is still Debug and ok is
    // still true.
    QVERIFY(!parseConfigFile(writeConfig("remoteObjectsLib = %LIB%\nlogLevel = Loud\n")).ok);
    QCOMPARE(globalServerConfig().common.logLevel, QStringLiteral("Debug"));
    QVERIFY(globalServerConfig().ok);
}

void tst_CommonConfig::defaultsWhenOnlyLibraryGiven()
{
    // The library is the one Common option without a usable default, so this is the shortest
    // Common group that parses.
    const ServerConfig config = parseConfigFile(writeConfig("remoteObjectsLib = %LIB%\n"));
    QVERIFY2(config.ok, qPrintable(config.error));
    QCOMPARE(config.error, QString());
    QCOMPARE(config.common.logTo, QStringLiteral("syslog"));
    QCOMPARE(config.common.logLevel, QStringLiteral("Warning"));
    QCOMPARE(config.common.maxLogFileSizeInBytes, 10000000);
    QCOMPARE(config.common.maxPreviousLogFilesToKeep, 10);
    QCOMPARE(config.common.pidFile, QString());
    QCOMPARE(config.common.remoteObjectsLib, m_library);
    QCOMPARE(config.common.workerCount, -1);
    QCOMPARE(config.common.workersAffinity, QStringList());
}

void tst_CommonConfig::storesValuesAsWritten()
{
    // Spellings come back unchanged: SysLog and warning are accepted but not turned into syslog
    // and Warning. The sizes are the lowest accepted ones, 1 byte and 0 previous files.
    const ServerConfig config = parseConfigFile(
        writeConfig("remoteObjectsLib = %LIB%\nlogTo = SysLog\nlogLevel = warning\n"
                    "maxLogFileSizeInBytes = 1\nmaxPreviousLogFilesToKeep = 0\n"
                    "pidFile = %DIR%/server.pid\nworkersAffinity = 0\n"));
    QVERIFY2(config.ok, qPrintable(config.error));
    QCOMPARE(config.common.logTo, QStringLiteral("SysLog"));
    QCOMPARE(config.common.logLevel, QStringLiteral("warning"));
    QCOMPARE(config.common.maxLogFileSizeInBytes, 1);
    QCOMPARE(config.common.maxPreviousLogFilesToKeep, 0);
    QCOMPARE(config.common.pidFile, m_dir.filePath(QStringLiteral("server.pid")));
    QCOMPARE(config.common.workersAffinity, QStringList { "0" });
    // Giving an affinity list does not derive a worker count from it; the count keeps its default.
    QCOMPARE(config.common.workerCount, -1);
}

// An empty expectation means the file is valid; otherwise the sentence follows the file prefix.
void tst_CommonConfig::checksCommonValues_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("expected");

    // Starts most rows, so that the option under test is the only thing that can be refused.
    const QByteArray lib = "remoteObjectsLib = %LIB%\n";
    const QString logToSentence = QStringLiteral(
        "Common option logTo must be equal to syslog, disable or it must be a file path.");
    // Sentences with %1 are completed in the rows with the path as the parser should report it.
    const QString logToFile
        = QStringLiteral("Common option logTo has the invalid file path %1. Failed to open file.");
    const QString logLevel = QStringLiteral(
        "Common option logLevel must be one of: Debug, Info, Warning, Critical or Fatal.");
    const QString logSize
        = QStringLiteral("Common option maxLogFileSizeInBytes must be a positive integer.");
    const QString keep
        = QStringLiteral("Common option maxPreviousLogFilesToKeep must be a non-negative integer.");
    const QString pidFile = QStringLiteral(
        "Common option pidFile has the invalid file path %1. Failed to open file.");
    const QString libOpen = QStringLiteral(
        "Common option remoteObjectsLib has the invalid file path %1. Failed to open file.");
    const QString workerCount = QStringLiteral("Common option workerCount must be equal to -1 to "
                                               "use all cores by default or a positive integer.");
    const QString affinity = QStringLiteral("Common option workersAffinity must be an array of "
                                            "unique non-negative integers less than the core "
                                            "count.");
    const QString exclusive = QStringLiteral("Common options workerCount and workersAffinity are "
                                             "mutually exclusive (only one of them must be "
                                             "defined).");
    const QString dir = m_dir.path();

    // An option written with an empty value is not the same as one left out: the first is refused
    // here, the second falls back to syslog.
    QTest::newRow("logTo empty") << lib + "logTo =\n" << logToSentence;
    QTest::newRow("logTo DISABLED") << lib + "logTo = DISABLED\n" << QString();
    QTest::newRow("logTo SysLog") << lib + "logTo = SysLog\n" << QString();
    QTest::newRow("logTo disable is a file path") << lib + "logTo = disable\n" << QString();
    QTest::newRow("logTo file") << lib + "logTo = %DIR%/server.log\n" << QString();
    QTest::newRow("logTo in missing folder") << lib + "logTo = %DIR%/missing/server.log\n"
                                             << logToFile.arg(dir + "/missing/server.log");
    QTest::newRow("logTo folder") << lib + "logTo = %DIR%\n" << logToFile.arg(dir);
    QTest::newRow("logLevel lower case") << lib + "logLevel = critical\n" << QString();
    QTest::newRow("logLevel FATAL") << lib + "logLevel = FATAL\n" << QString();
    QTest::newRow("logLevel unknown") << lib + "logLevel = Verbose\n" << logLevel;
    QTest::newRow("logLevel empty") << lib + "logLevel =\n" << logLevel;
    // The two limits differ at zero: a log file size must be at least 1, while 0 previous files is
    // a valid number to keep.
    QTest::newRow("log size 0") << lib + "maxLogFileSizeInBytes = 0\n" << logSize;
    QTest::newRow("log size -1") << lib + "maxLogFileSizeInBytes = -1\n" << logSize;
    QTest::newRow("log size 1") << lib + "maxLogFileSizeInBytes = 1\n" << QString();
    QTest::newRow("keep 0 files") << lib + "maxPreviousLogFilesToKeep = 0\n" << QString();
    QTest::newRow("keep -1 files") << lib + "maxPreviousLogFilesToKeep = -1\n" << keep;
    QTest::newRow("pid file") << lib + "pidFile = %DIR%/vorn.pid\n" << QString();
    QTest::newRow("pid file in missing folder") << lib + "pidFile = %DIR%/missing/vorn.pid\n"
                                                << pidFile.arg(dir + "/missing/vorn.pid");
    // The library rows leave out the shared line, since they set the same key themselves.
    QTest::newRow("library empty") << QByteArray("remoteObjectsLib =\n")
                                   << QStringLiteral("Common option remoteObjectsLib must be a "
                                                     "file path to the remote objects library.");
    QTest::newRow("library missing")
        << QByteArray("remoteObjectsLib = %DIR%/absent.so\n") << libOpen.arg(dir + "/absent.so");
    QTest::newRow("library is a folder")
        << QByteArray("remoteObjectsLib = %DIR%\n") << libOpen.arg(dir);
    QTest::newRow("library not executable")
        << QByteArray("remoteObjectsLib = %PLAIN%\n")
        << QStringLiteral("Common option remoteObjectsLib has the invalid file path %1. File "
                          "is not executable.")
               .arg(m_plainFile);
    QTest::newRow("workerCount 0") << lib + "workerCount = 0\n" << workerCount;
    QTest::newRow("workerCount -1") << lib + "workerCount = -1\n" << QString();
    QTest::newRow("workerCount -2") << lib + "workerCount = -2\n" << workerCount;
    QTest::newRow("workerCount 4") << lib + "workerCount = 4\n" << QString();
    // One bad entry refuses the whole list. With 8 cores this reads 0, 8, and although 0 is valid,
    // 8 is not less than the core count.
    QTest::newRow("affinity list") << lib + "workersAffinity = 0, %CORES%\n" << affinity;
    QTest::newRow("affinity twice") << lib + "workersAffinity = 0, 0\n" << affinity;
    QTest::newRow("affinity core count") << lib + "workersAffinity = %CORES%\n" << affinity;
    QTest::newRow("affinity negative") << lib + "workersAffinity = -1\n" << affinity;
    QTest::newRow("affinity not a number") << lib + "workersAffinity = first\n" << affinity;
    QTest::newRow("affinity empty value") << lib + "workersAffinity =\n" << affinity;
    QTest::newRow("affinity first core") << lib + "workersAffinity = 0\n" << QString();
    // Writing -1 counts as defining workerCount even though it equals the default, so the conflict
    // depends on the key being present and not on its value.
    QTest::newRow("workerCount -1 with affinity") << lib + "workerCount = -1\nworkersAffinity = 0\n"
                                                  << exclusive;
    // All three values are bad, but only the sentence for logLevel is expected: checking stops at
    // the first failure and errors are not collected.
    QTest::newRow("first failing check wins")
        << lib + "logLevel = Loud\nmaxLogFileSizeInBytes = 0\nworkerCount = 0\n"
        << logLevel;
    // Core 1 exists only on a machine with at least two cores. The row also shows that the list
    // need not be in ascending order.
    if (QThread::idealThreadCount() >= 2)
        QTest::newRow("affinity two cores") << lib + "workersAffinity = 1, 0\n" << QString();
}

void tst_CommonConfig::checksCommonValues()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, expected);

    // Kept in a variable because the expected error begins with this path, whose number changes
    // from row to row.
    const QString path = writeConfig(lines);
    const ServerConfig config = parseConfigFile(path);
    if (expected.isEmpty()) {
        QVERIFY2(config.ok, qPrintable(config.error));
        QCOMPARE(config.error, QString());
    } else {
        QVERIFY(!config.ok);
        // The path is filled in before the sentence is appended, so a percent sign in the sentence
        // is not taken for a placeholder.
        QCOMPARE(config.error,
                 QStringLiteral("Failed to parse configuration file %1. ").arg(path) + expected);
    }
}

void tst_CommonConfig::fileChecksCreateAndTruncateNothing_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file");
    // The error for the path, held as %1; empty when the path is accepted.
    QTest::addColumn<QString>("expected");

    const struct
    {
        const char* key;
        const char* sentence;
    } keys[] = {
        { "logTo", "Common option logTo has the invalid file path %1. Failed to open file." },
        { "pidFile", "Common option pidFile has the invalid file path %1. Failed to open file." },
    };
    // Both options get the same five cases, which makes ten rows. File names are relative to a
    // folder that the test creates for each row, so %1 stays open until then.
    for (const auto& entry : keys) {
        const QString name = QString::fromLatin1(entry.key);
        const QString refused = QString::fromLatin1(entry.sentence);
        QTest::newRow(qPrintable(name + ": missing file in a writable folder"))
            << name << "missing.file" << QString();
        QTest::newRow(qPrintable(name + ": existing file with content"))
            << name << "existing.file" << QString();
        QTest::newRow(qPrintable(name + ": missing folder"))
            << name << "no/such/folder/x.file" << refused;
        // Uses a regular file as if it were a folder, so the path can never be opened, although
        // its first part exists.
        QTest::newRow(qPrintable(name + ": folder that is a file"))
            << name << "existing.file/x.file" << refused;
        QTest::newRow(qPrintable(name + ": a folder")) << name << "folder" << refused;
    }
}

void tst_CommonConfig::fileChecksCreateAndTruncateNothing()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    QFETCH(QString, expected);

    // Each row gets a folder of its own, so that nothing left by another row can change the
    // listing. The mkpath call creates this folder together with the subfolder in it.
    const QDir folder(m_dir.filePath(QStringLiteral("files-%1").arg(++m_fileCount)));
    QVERIFY(folder.mkpath(QStringLiteral("folder")));
    const QString existing = folder.filePath(QStringLiteral("existing.file"));
    {
        // The inner scope closes the file, which writes its contents to disk before the parser
        // looks at it.
        QFile existingFile(existing);
        QVERIFY(existingFile.open(QIODevice::WriteOnly));
        existingFile.write("kept as it is");
    }
    const QString path = folder.filePath(file);
    // Taken before parsing. The configuration file itself is written to the parent folder, so it
    // does not show up as a difference.
    const QStringList before = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const ServerConfig config = parseConfigFile(
        writeConfig(key.toUtf8() + " = " + path.toUtf8() + "\nremoteObjectsLib = %LIB%\n"));
    QCOMPARE(config.ok, expected.isEmpty());
    // Only the end is compared, as the prefix with the configuration path is covered by
    // checksCommonValues.
    if (!expected.isEmpty())
        QVERIFY2(config.error.endsWith(expected.arg(path)), qPrintable(config.error));
    // Matters most for the accepted missing.file: the parser has to find out that it could be
    // created without leaving it behind.
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QFile existingFile(existing);
    QVERIFY(existingFile.open(QIODevice::ReadOnly));
    // For the accepted existing.file this shows that the check did not open it in a way that
    // empties it.
    QCOMPARE(existingFile.readAll(), QByteArray("kept as it is"));
}

void tst_CommonConfig::logToDisableIsAFilePath()
{
    // A relative path is resolved against the working directory, which initTestCase set to the
    // temporary folder, so a created file would appear there.
    QVERIFY(parseConfigFile(writeConfig("remoteObjectsLib = %LIB%\nlogTo = disable\n")).ok);
    QVERIFY2(!QFile::exists(m_dir.filePath(QStringLiteral("disable"))),
             "the check created the file");
    // The same word below a folder that does not exist is refused with the path error, which
    // quotes the relative path as written.
    const ServerConfig config
        = parseConfigFile(writeConfig("remoteObjectsLib = %LIB%\nlogTo = no/disable\n"));
    QVERIFY2(config.error.endsWith(QStringLiteral("Common option logTo has the invalid file path "
                                                  "no/disable. Failed to open file.")),
             qPrintable(config.error));
}

void tst_CommonConfig::failedCheckLeavesCommonDefaults()
{
    // The level and the library are valid and only workerCount is bad, yet the returned record
    // holds the defaults for both. Values read before the failing check must not leak into the
    // result.
    const ServerConfig config = parseConfigFile(
        writeConfig("remoteObjectsLib = %LIB%\nlogLevel = Info\nworkerCount = 0\n"));
    QVERIFY(!config.ok);
    QCOMPARE(config.common.logLevel, QStringLiteral("Warning"));
    QCOMPARE(config.common.remoteObjectsLib, QString());
    QCOMPARE(config.common.workerCount, -1);
}

QTEST_GUILESS_MAIN(tst_CommonConfig)
#include "tst_commonconfig.moc"
