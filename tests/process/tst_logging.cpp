/*
 * Exercises syslog and file logging by installing the message handlers, logging through Qt's
 * macros and comparing what reaches a recording syslog writer or a log file in a temporary folder.
 * File lines pass from a per-thread agent's buffer to a writer pool with one thread, so tests log
 * from a helper thread and then wait for the pool, end the thread or flush before they read the
 * file. Rotation tests skip that path and call the write function directly. Cases that end the
 * process run in a child: the executable starts itself again with a scenario name in the
 * environment, and main() branches on it. Handler, threshold and syslog writer are process-wide,
 * so a test that changes them has to put them back.
 */
#include "FileLogAgent.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <csignal>
#include <cstdio>
#include <functional>
#include <pthread.h>
#include <syslog.h>

using namespace Vorn::Server;

namespace {

// Set by runChild() and read by main(). A non-empty value turns the process into a child that runs
// one scenario instead of the tests.
const char childScenarioVariable[] = "VORN_LOGGING_SCENARIO";
const char childLogPathVariable[] = "VORN_LOGGING_PATH";

// A thread with an event loop in which the test runs its logging.
class LoggingThread
{
public:
    LoggingThread()
    {
        // Work invoked on context runs in the thread that context belongs to, so without this move
        // run() would not log from the helper thread.
        context.moveToThread(&thread);
        thread.start();
    }
    ~LoggingThread() { finish(); }

    void run(const std::function<void()>& work)
    {
        // Returns once work has finished, so lambdas may capture the caller's locals by reference.
        // Calling this from the helper thread itself, or after finish(), would block forever,
        // because no event loop would be free to run the work.
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }
    // Ends the event loop and waits for the thread, which is the moment its buffered log lines are
    // due to be written. Tests may call it early; the second call from the destructor then finds
    // the thread finished and returns at once.
    void finish()
    {
        thread.quit();
        thread.wait();
    }

private:
    QThread thread;
    QObject context;
};

// Installs a message handler for the length of a scope and puts the previous one back, also when a
// failed check returns early. Declare it before a LoggingThread: locals are destroyed in reverse
// order, so the thread then ends while the handler is still in place.
class InstalledHandler
{
public:
    explicit InstalledHandler(QtMessageHandler handler)
        : previous(qInstallMessageHandler(handler))
    { }
    ~InstalledHandler() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous;
};

// Filled by recordSyslog() and not protected by a lock, so it suits messages logged from the
// test's own thread. It outlives a data row and has to be cleared before the next one.
QList<QPair<int, QByteArray>> syslogRecords;

void recordSyslog(int priority, const char* text)
{
    syslogRecords.append({ priority, QByteArray(text) });
}

// Used in child processes, where the parent compares standard output byte by byte. The flush hands
// the record to the pipe at once, so it does not depend on how the process ends.
void printSyslog(int priority, const char* text)
{
    printf("%d %s\n", priority, text);
    fflush(stdout);
}

// Gives an empty array for a missing file as well as for an empty one. Tests that must tell the
// two apart ask QFile::exists().
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Replaces any existing content. A short write counts as a failure, so a test does not go on with
// a file of the wrong size.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The messages of the log lines in text, in order.
QStringList messagesOf(const QByteArray& text)
{
    static const QRegularExpression linePattern(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[\\d+\\]: (.*)$"));
    QStringList messages;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = linePattern.match(line);
        // A line such as "2024-01-01T00:00:00Z [42]: text" yields "text". Any other non-empty line
        // is kept with a mark, so that a broken line makes the comparison fail and shows up in its
        // output instead of vanishing. The empty piece after the last newline is skipped.
        if (match.hasMatch())
            messages.append(match.captured(1));
        else if (!line.isEmpty())
            messages.append(QStringLiteral("<malformed: %1>").arg(line));
    }
    return messages;
}

// Matches by ".old." alone, so files of other logs and files without a numeric suffix are listed
// too. Tests rely on this to see that such files survive. The order is that of the strings, not of
// the numbers.
QStringList rotatedFilesIn(const QString& directory)
{
    QStringList names = QDir(directory).entryList({ QStringLiteral("*.old.*") }, QDir::Files);
    names.sort();
    return names;
}

// Length of what precedes the message in a log line. The time with " [" takes 22 characters and
// "]: " takes 3, so a process id of 1234 gives 22 + 4 + 3 = 29.
int lengthOfPrefix()
{
    return int(qstrlen("2024-01-01T00:00:00Z [")
               + QByteArray::number(QCoreApplication::applicationPid()).size() + qstrlen("]: "));
}

bool isEverySignalBlockedInThisThread()
{
    sigset_t mask;
    // With a null set the call changes nothing and just reads the calling thread's mask; the first
    // argument is then ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // The standard signals; glibc reserves 32 and 33 for itself and never blocks them.
    for (int signalNumber = 1; signalNumber < 32; ++signalNumber) {
        // The kernel does not let SIGKILL and SIGSTOP be blocked, so they are left out of the
        // check.
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP && !sigismember(&mask, signalNumber))
            return false;
    }
    return true;
}

// Runs in the process that runChild() starts. The fatal scenarios are meant to end inside
// qFatal(); if that call returned, or if the name were unknown, the result 2 would differ from the
// 0 or 255 the parent expects.
int runChildScenario(const QByteArray& scenario, int argc, char** argv)
{
    const QString path = qEnvironmentVariable(childLogPathVariable);
    if (scenario == "mainThreadEnd") {
        {
            // The inner scope destroys the application while the file handler is still installed.
            // The info line is not handed over by its level, so the end of the application has to
            // bring it into the file.
            QCoreApplication application(argc, argv);
            installConfiguredLogging(path, QStringLiteral("Info"), 10000000, 10);
            qInfo("main thread line");
        }
        // Puts Qt's default handler back, so that messages logged while the process shuts down no
        // longer go to the file handler.
        qInstallMessageHandler(nullptr);
        return 0;
    }

    QCoreApplication application(argc, argv);
    if (scenario == "fileFatal") {
        installConfiguredLogging(path, QStringLiteral("Warning"), 10000000, 10);
        qWarning("main first");
        // Still running when qFatal() is reached. Exiting the process does not unwind the stack,
        // so this object's destructor does not run, and the worker's line cannot depend on the end
        // of its thread.
        LoggingThread worker;
        worker.run([] {
            qWarning("worker line");
            qDebug("worker debug dropped");
        });
        qCritical("main second");
        qInfo("main info dropped");
        qFatal("fatal end");
    }
    if (scenario == "syslogFatal") {
        setSyslogWriter(printSyslog);
        // At this threshold the critical message must be dropped, leaving the fatal one as the
        // sole record on standard output.
        installSyslogMessageHandler(int(LogLevel::Fatal));
        qCritical("critical dropped");
        qFatal("fatal text");
    }
    if (scenario == "disabledFatal") {
        // Would print any record that reached syslog in spite of the "Disabled" target. The parent
        // requires standard output to be empty.
        setSyslogWriter(printSyslog);
        installConfiguredLogging(QStringLiteral("Disabled"), QStringLiteral("Debug"), 1, 0);
        qWarning("not written");
        qFatal("not written either");
    }
    return 2;
}

// The initial values describe a failed run. A child that did not start or did not finish in time
// therefore fails the caller's check for NormalExit.
struct ChildResult
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Starts this same executable with the scenario and log path added to a copy of the current
// environment, then collects its exit state and output. Without a path the variable is set to an
// empty string, which suits the scenarios that write no file.
ChildResult runChild(const QString& scenario, const QString& logPath = QString())
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childScenarioVariable), scenario);
    environment.insert(QString::fromLatin1(childLogPathVariable), logPath);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    ChildResult result;
    // Also false if the child could not be started. A child still running after 60 seconds is
    // killed when the QProcess is destroyed on return.
    if (!child.waitForFinished(60000))
        return result;
    result.exitCode = child.exitCode();
    result.exitStatus = child.exitStatus();
    result.standardOutput = child.readAllStandardOutput();
    result.standardError = child.readAllStandardError();
    return result;
}

} // namespace

// Lets handler function pointers be columns of test data and be read back with QFETCH. The macro
// specializes a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QtMessageHandler)

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void syslogWritesByThresholdWithLevelPriority_data();
    void syslogWritesByThresholdWithLevelPriority();
    void syslogFatalIsAlwaysWrittenAndExitsWith255();
    void installsConfiguredLogging_data();
    void installsConfiguredLogging();
    void disabledLoggingWritesNothingButFatalStillExits();

    void writesLinesWithUtcTimePidAndUtf8Text();
    void fileHandlersFilterByLevel_data();
    void fileHandlersFilterByLevel();
    void keepsLinesUntilBufferIsLongerThanLimit();
    void flushesPendingLinesWhenThreadEnds();
    void handsWarningsAndAboveToTheWriterAtOnce_data();
    void handsWarningsAndAboveToTheWriterAtOnce();
    void handsEveryLineOverWithinTheFlushInterval();
    void keepsTheOrderOfTextsQueuedWhileTheWriterIsBusy();
    void flushesMainThreadLinesWhenApplicationEnds();
    void flushAllHandsOverEveryThreadsLines();
    void fileFatalWritesEveryThreadsLinesThenExitsWith255();
    void writerPoolRunsOneTaskAtATime();
    void writerThreadBlocksEverySignal();
    void dropsMessagesLoggedInWriterThread();

    void rotatesOnlyWhenLargerThanMaximum_data();
    void rotatesOnlyWhenLargerThanMaximum();
    void keepingNoPreviousFileDeletesJustRotatedFile();
    void countsOnlyRotatedFilesWithNumericSuffix();
    void neverDeletesRotatedFilesOfAnotherLog();
    void removesExcessRotatedFilesOnePerRotationOldestFirst();
    void prunesRotatedFilesOfPathWithoutFolder();
    void writerGivesUpOnFileThatCannotBeOpenedAndWritesItsTextWithTheNext();
    void writerKeepsOnlyTheNewestWholeLinesOfUnwrittenText();
    void emptyTextWritesNothing();

private:
    // Shared by all tests and removed together with the test object. init() empties it between
    // tests.
    QTemporaryDir directory;
    QString logPath;
};

// QtTest calls this before each test function and each data row, so every row starts without a log
// file or rotated files.
void TestLogging::init()
{
    QVERIFY(directory.isValid());
    // Lists plain files in the top folder alone. Subfolders that a test creates remain, which is
    // why the tests with missing folders use different names, "missing" and "absent".
    const QStringList leftOver = QDir(directory.path()).entryList(QDir::Files);
    for (const QString& name : leftOver)
        QDir(directory.path()).remove(name);
    logPath = directory.filePath(QStringLiteral("server.log"));
}

// A message is written when its level is at least the threshold, with debug at 10, info at 20,
// warning at 30 and critical at 40. Critical at 40 is thus written as LOG_CRIT, while at 50 it is
// dropped.
void TestLogging::syslogWritesByThresholdWithLevelPriority_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("messageType");
    QTest::addColumn<int>("expectedPriority"); // -1: dropped

    QTest::newRow("debug at 10") << 10 << int(QtDebugMsg) << LOG_DEBUG;
    QTest::newRow("debug at 20") << 20 << int(QtDebugMsg) << -1;
    QTest::newRow("info at 20") << 20 << int(QtInfoMsg) << LOG_INFO;
    QTest::newRow("info at 30") << 30 << int(QtInfoMsg) << -1;
    QTest::newRow("warning at 30") << 30 << int(QtWarningMsg) << LOG_WARNING;
    QTest::newRow("warning at 40") << 40 << int(QtWarningMsg) << -1;
    QTest::newRow("critical at 40") << 40 << int(QtCriticalMsg) << LOG_CRIT;
    QTest::newRow("critical at 10") << 10 << int(QtCriticalMsg) << LOG_CRIT;
    QTest::newRow("critical at 50") << 50 << int(QtCriticalMsg) << -1;
}

void TestLogging::syslogWritesByThresholdWithLevelPriority()
{
    QFETCH(int, threshold);
    QFETCH(int, messageType);
    QFETCH(int, expectedPriority);

    syslogRecords.clear();
    const SyslogWriter previousWriter = setSyslogWriter(recordSyslog);
    {
        // Remembers the handler in place before the test. installSyslogMessageHandler() then
        // replaces the null handler, and the end of the scope brings the remembered one back
        // before any check reports a result.
        InstalledHandler restore(nullptr);
        installSyslogMessageHandler(threshold);
        const QString text = QStringLiteral("Grüße, %1 message.").arg(messageType);
        switch (QtMsgType(messageType)) {
        case QtDebugMsg:
            qDebug("%s", text.toUtf8().constData());
            break;
        case QtInfoMsg:
            qInfo("%s", text.toUtf8().constData());
            break;
        case QtWarningMsg:
            qWarning("%s", text.toUtf8().constData());
            break;
        default:
            qCritical("%s", text.toUtf8().constData());
            break;
        }
    }
    // Writer and threshold are reset before the checks, because a failing check returns from the
    // function and would leave them changed for the following rows.
    setSyslogWriter(previousWriter);
    logThreshold = int(LogLevel::Warning);

    if (expectedPriority < 0) {
        // value(0) gives an empty pair for an empty list, so the failure text can be built even
        // when there is no record.
        QVERIFY2(syslogRecords.isEmpty(), syslogRecords.value(0).second.constData());
        return;
    }
    QCOMPARE(syslogRecords.size(), 1);
    QCOMPARE(syslogRecords.at(0).first, expectedPriority);
    QCOMPARE(syslogRecords.at(0).second,
             QStringLiteral("Grüße, %1 message.").arg(messageType).toUtf8());
}

// A normal exit shows that the handler ended the process itself, since qFatal() would otherwise
// abort it and count as a crash. The exact comparison of the output also proves that the critical
// message was dropped.
void TestLogging::syslogFatalIsAlwaysWrittenAndExitsWith255()
{
    const ChildResult child = runChild(QStringLiteral("syslogFatal"));
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 255);
    QCOMPARE(child.standardOutput, QByteArray::number(LOG_ALERT) + " fatal text\n");
}

// Level names are written in mixed case on purpose. The file rows all expect 30, whatever their
// level: file logging filters by the choice of handler, and the threshold has to keep the value
// set before the installation.
void TestLogging::installsConfiguredLogging_data()
{
    QTest::addColumn<QString>("logTo");
    QTest::addColumn<QString>("logLevel");
    QTest::addColumn<QtMessageHandler>("expectedHandler");
    QTest::addColumn<int>("expectedThreshold");

    QTest::newRow("syslog critical") << QStringLiteral("SysLog") << QStringLiteral("critical")
                                     << QtMessageHandler(syslogMessageHandler) << 40;
    QTest::newRow("syslog debug") << QStringLiteral("syslog") << QStringLiteral("DEBUG")
                                  << QtMessageHandler(syslogMessageHandler) << 10;
    QTest::newRow("file debug") << QStringLiteral("server.log") << QStringLiteral("Debug")
                                << QtMessageHandler(fileMessageHandlerDebug) << 30;
    QTest::newRow("file info") << QStringLiteral("server.log") << QStringLiteral("info")
                               << QtMessageHandler(fileMessageHandlerInfo) << 30;
    QTest::newRow("file warning") << QStringLiteral("server.log") << QStringLiteral("Warning")
                                  << QtMessageHandler(fileMessageHandlerWarning) << 30;
    QTest::newRow("file critical") << QStringLiteral("server.log") << QStringLiteral("Critical")
                                   << QtMessageHandler(fileMessageHandlerCritical) << 30;
    QTest::newRow("file fatal") << QStringLiteral("server.log") << QStringLiteral("FATAL")
                                << QtMessageHandler(fileMessageHandlerFatal) << 30;
}

void TestLogging::installsConfiguredLogging()
{
    QFETCH(QString, logTo);
    QFETCH(QString, logLevel);
    QFETCH(QtMessageHandler, expectedHandler);
    QFETCH(int, expectedThreshold);

    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    logThreshold = int(LogLevel::Warning);
    // The full path makes this a file target in every row, even for "SysLog", where it creates a
    // file of that name in the test folder. The existence and size checks at the end therefore
    // hold for the syslog rows too.
    installConfiguredLogging(directory.filePath(logTo), logLevel, 1000, 1);
    // The bare name selects syslog. These rows also cover the change from file logging to syslog
    // within one process.
    if (logTo.startsWith(QLatin1String("sys"), Qt::CaseInsensitive))
        installConfiguredLogging(logTo, logLevel, 1000, 1);
    // Installing the old handler returns the one under test, so a single call both reads and
    // restores it.
    const QtMessageHandler installed = qInstallMessageHandler(previous);
    // Stops the periodic flush that came with the installation, so it cannot write lines in later
    // tests that expect them to stay in the buffer.
    stopPeriodicFileLogFlush();
    const int threshold = logThreshold;
    logThreshold = int(LogLevel::Warning);

    QVERIFY2(installed == expectedHandler, "a different handler was installed");
    QCOMPARE(threshold, expectedThreshold);
    // The log file is there from the installation on, before anything is written to it.
    QVERIFY(QFile::exists(directory.filePath(logTo)));
    QCOMPARE(QFileInfo(directory.filePath(logTo)).size(), 0);
}

void TestLogging::disabledLoggingWritesNothingButFatalStillExits()
{
    const ChildResult child = runChild(QStringLiteral("disabledFatal"));
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 255);
    QCOMPARE(child.standardOutput, QByteArray());
    // Nothing is logged; before a server has started, a fatal message still reaches standard
    // error, so that a failing start is never silent.
    QCOMPARE(child.standardError, QByteArray("not written either\n"));
}

void TestLogging::writesLinesWithUtcTimePidAndUtf8Text()
{
    setFileLogSettings(logPath, 10000000, 10);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    {
        InstalledHandler restore(fileMessageHandlerDebug);
        // Ends before the file is read. There is no wait for the writer pool here, so the thread's
        // end must include the writing of its lines.
        LoggingThread thread;
        thread.run(
            [] { qWarning("%s", QStringLiteral("Grüße aus dem Server.").toUtf8().constData()); });
    }
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const QByteArray text = readFile(logPath);
    static const QRegularExpression linePattern(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) \\[(\\d+)\\]: (.*)\\n$"));
    const QRegularExpressionMatch match = linePattern.match(QString::fromUtf8(text));
    QVERIFY2(match.hasMatch(), text.constData());
    const QDateTime written = QDateTime::fromString(match.captured(1), Qt::ISODate);
    // A log line holds whole seconds, so the lower bound loses its milliseconds too: 12:00:04.700
    // becomes 12:00:04.000. Together with the extra second on both sides this leaves room for
    // rounding.
    QVERIFY2(written >= before.addMSecs(-before.time().msec()) && written <= after,
             qPrintable(match.captured(1)));
    QCOMPARE(match.captured(2).toLongLong(), QCoreApplication::applicationPid());
    QCOMPARE(match.captured(3), QStringLiteral("Grüße aus dem Server."));
    // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
    // after \x9f would become part of it.
    QVERIFY2(text.contains("Gr\xc3\xbc\xc3\x9f"
                           "e"),
             "the text is not UTF-8");
}

void TestLogging::fileHandlersFilterByLevel_data()
{
    QTest::addColumn<QtMessageHandler>("handler");
    QTest::addColumn<QStringList>("expectedMessages");
    QTest::newRow("debug") << QtMessageHandler(fileMessageHandlerDebug)
                           << QStringList { "debug message", "info message", "warning message",
                                            "critical message" };
    QTest::newRow("info") << QtMessageHandler(fileMessageHandlerInfo)
                          << QStringList { "info message", "warning message", "critical message" };
    QTest::newRow("warning") << QtMessageHandler(fileMessageHandlerWarning)
                             << QStringList { "warning message", "critical message" };
    QTest::newRow("critical") << QtMessageHandler(fileMessageHandlerCritical)
                              << QStringList { "critical message" };
    // No message is expected, since the test logs up to critical; logging a fatal one would end
    // the test process. No file is needed either, as readFile() returns an empty array for a
    // missing one.
    QTest::newRow("fatal") << QtMessageHandler(fileMessageHandlerFatal) << QStringList();
}

void TestLogging::fileHandlersFilterByLevel()
{
    QFETCH(QtMessageHandler, handler);
    QFETCH(QStringList, expectedMessages);

    setFileLogSettings(logPath, 10000000, 10);
    {
        InstalledHandler restore(handler);
        LoggingThread thread;
        thread.run([] {
            qDebug("debug message");
            qInfo("info message");
            qWarning("warning message");
            qCritical("critical message");
        });
    }
    QCOMPARE(messagesOf(readFile(logPath)), expectedMessages);
}

void TestLogging::keepsLinesUntilBufferIsLongerThanLimit()
{
    setFileLogSettings(logPath, 100000000, 10);
    // A line of exactly the limit, newline included, stays in the buffer.
    const QByteArray longMessage(FileLogAgent::flushThresholdInCharacters - lengthOfPrefix() - 1,
                                 'a');
    InstalledHandler restore(fileMessageHandlerInfo);
    LoggingThread thread;

    thread.run([&] { qInfo("%s", longMessage.constData()); });
    // Waits for any task that may have been queued by mistake. Without it the check below could
    // pass just because the writer had not run yet.
    logWriterPool().waitForDone();
    QVERIFY2(!QFile::exists(logPath), "a buffer of exactly the limit was written");

    thread.run([] { qInfo("b"); });
    logWriterPool().waitForDone();
    const QByteArray text = readFile(logPath);
    // The first line fills the limit exactly. The second adds its prefix, the "b" and a newline,
    // so a prefix of 29 characters makes the file 31 bytes longer than the limit. The text is
    // ASCII, so characters and bytes agree.
    QCOMPARE(text.size(), FileLogAgent::flushThresholdInCharacters + lengthOfPrefix() + 2);
    QCOMPARE(messagesOf(text), (QStringList { QString::fromLatin1(longMessage), "b" }));

    thread.finish();
    // The end of the thread must not write the lines again that were handed over before.
    QCOMPARE(readFile(logPath).size(), text.size());
}

// An info line is neither urgent nor long enough to be handed over, so it must still be in the
// buffer after the pool is idle and reach the file when the thread ends.
void TestLogging::flushesPendingLinesWhenThreadEnds()
{
    setFileLogSettings(logPath, 10000000, 10);
    InstalledHandler restore(fileMessageHandlerInfo);
    LoggingThread thread;
    thread.run([] { qInfo("line of an ending thread"); });
    logWriterPool().waitForDone();
    QVERIFY2(!QFile::exists(logPath), "the line was written before the thread ended");

    thread.finish();
    QCOMPARE(messagesOf(readFile(logPath)), QStringList { "line of an ending thread" });
}

void TestLogging::handsWarningsAndAboveToTheWriterAtOnce_data()
{
    QTest::addColumn<int>("messageType");
    QTest::addColumn<bool>("atOnce");

    QTest::newRow("debug") << int(QtDebugMsg) << false;
    QTest::newRow("info") << int(QtInfoMsg) << false;
    QTest::newRow("warning") << int(QtWarningMsg) << true;
    QTest::newRow("critical") << int(QtCriticalMsg) << true;
}

void TestLogging::handsWarningsAndAboveToTheWriterAtOnce()
{
    QFETCH(int, messageType);
    QFETCH(bool, atOnce);

    setFileLogSettings(logPath, 10000000, 10);
    InstalledHandler restore(fileMessageHandlerDebug);
    LoggingThread thread;
    thread.run([messageType] {
        qInfo("earlier line");
        const QMessageLogContext context;
        // The handler is called directly because the message type comes from the test data,
        // whereas the macros each fix their own type.
        fileMessageHandlerDebug(QtMsgType(messageType), context, QStringLiteral("the line"));
    });
    // The thread is still alive when the file is read, so its end cannot be what wrote the lines.
    // For debug and info both lines must still be in the buffer.
    logWriterPool().waitForDone();
    // Everything the thread logged before the warning goes with it, in order.
    const QStringList expected
        = atOnce ? QStringList { "earlier line", "the line" } : QStringList {};
    QCOMPARE(messagesOf(readFile(logPath)), expected);
}

void TestLogging::handsEveryLineOverWithinTheFlushInterval()
{
    const QString path = directory.filePath(QStringLiteral("periodic.log"));
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    // Uses the whole installation where other tests just call setFileLogSettings(), because the
    // periodic flush is wanted here.
    installConfiguredLogging(path, QStringLiteral("Debug"), 10000000, 10);
    LoggingThread thread;
    QElapsedTimer elapsed;
    thread.run([&elapsed] {
        elapsed.start();
        qDebug("quiet line");
    });
    // Waits longer than the 5 seconds allowed below, so a flush that is merely late is reported
    // with its measured time.
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(path).isEmpty(), 10000);
    const qint64 waited = elapsed.elapsed();
    qInstallMessageHandler(previous);
    stopPeriodicFileLogFlush();
    QCOMPARE(messagesOf(readFile(path)), QStringList { "quiet line" });
    // Generous for a loaded machine, yet far below what a full buffer or a thread's end needs.
    QVERIFY2(waited < 5000, qPrintable(QStringLiteral("took %1 ms").arg(waited)));
}

void TestLogging::keepsTheOrderOfTextsQueuedWhileTheWriterIsBusy()
{
    // The first task keeps the writer busy while the others queue up.
    logWriterPool().start([] { QThread::msleep(200); });
    // These texts go straight to the queue without a handler, so they carry no time or process id
    // and are compared as plain lines.
    for (int index = 0; index < 50; ++index)
        queueLogText({ logPath, QStringLiteral("line %1\n").arg(index), 10000000, 10 });
    logWriterPool().waitForDone();
    QStringList expected;
    for (int index = 0; index < 50; ++index)
        expected << QStringLiteral("line %1").arg(index);
    const QString written = QString::fromUtf8(readFile(logPath));
    QCOMPARE(written.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

void TestLogging::flushesMainThreadLinesWhenApplicationEnds()
{
    const ChildResult child = runChild(QStringLiteral("mainThreadEnd"), logPath);
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(messagesOf(readFile(logPath)), QStringList { "main thread line" });
}

void TestLogging::flushAllHandsOverEveryThreadsLines()
{
    setFileLogSettings(logPath, 10000000, 10);
    InstalledHandler restore(fileMessageHandlerWarning);
    LoggingThread first;
    LoggingThread second;
    first.run([] { qWarning("first thread"); });
    second.run([] { qWarning("second thread"); });

    // Called while both threads are still running. The file is read right afterwards, so the call
    // has to wait for the writer as well as hand over the lines.
    flushAllFileLogAgents();
    QStringList messages = messagesOf(readFile(logPath));
    // The order between two threads is not part of what is tested, so the messages are sorted
    // before the comparison.
    messages.sort();
    QCOMPARE(messages, (QStringList { "first thread", "second thread" }));
}

void TestLogging::fileFatalWritesEveryThreadsLinesThenExitsWith255()
{
    const ChildResult child = runChild(QStringLiteral("fileFatal"), logPath);
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 255);

    const QStringList messages = messagesOf(readFile(logPath));
    // Four of the six messages pass the Warning level: two from the main thread, one from the
    // worker and the fatal one. The worker's position is left open; the main thread's own order
    // and the final place of the fatal line are fixed.
    QCOMPARE(messages.size(), 4);
    QCOMPARE(messages.last(), QStringLiteral("fatal end"));
    QVERIFY(messages.contains(QStringLiteral("worker line")));
    QVERIFY2(messages.indexOf(QStringLiteral("main first"))
                 < messages.indexOf(QStringLiteral("main second")),
             qPrintable(messages.join(QLatin1String(" | "))));
}

// With a single thread the texts are written in the order they were queued, and two tasks cannot
// write or rotate the same file at once.
void TestLogging::writerPoolRunsOneTaskAtATime()
{
    QCOMPARE(logWriterPool().maxThreadCount(), 1);
}

void TestLogging::writerThreadBlocksEverySignal()
{
    setFileLogSettings(logPath, 10000000, 10);
    bool blocked = false;
    // Flushed from a thread that blocks nothing, which therefore starts the writer thread.
    QScopedPointer<QThread> flushingThread(QThread::create([&] {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // Waiting also lets the pool's threads exit. The next task then starts a new writer thread
        // from here, and a new thread inherits the signal mask of its creator, which is empty at
        // this point.
        logWriterPool().waitForDone();
        FileLogAgent agent(logPath, 10000000, 10);
        agent.append(QStringLiteral("line"));
        agent.flush();
        // Runs in the same pool after the agent's flush. The following wait ensures that blocked
        // is set before this thread ends and the test reads it.
        logWriterPool().start([&blocked] { blocked = isEverySignalBlockedInThisThread(); });
        logWriterPool().waitForDone();
    }));
    flushingThread->start();
    QVERIFY(flushingThread->wait(30000));
    QVERIFY2(blocked, "the writer thread can receive signals meant for the signal listener");
}

void TestLogging::dropsMessagesLoggedInWriterThread()
{
    setFileLogSettings(logPath, 10000000, 10);
    InstalledHandler restore(fileMessageHandlerWarning);
    {
        // Gone before the agents are counted below, so an agent found there would point to the
        // writer thread having received one of its own for the warning.
        FileLogAgent agent(logPath, 10000000, 10);
        agent.flush();
        // Runs in the writer thread that the flush above has prepared.
        logWriterPool().start([] { qWarning("logged by the writer"); });
        logWriterPool().waitForDone();
    }
    // The list of agents is shared between threads and is read under its mutex.
    QMutexLocker locker(&fileLogAgentsMutex());
    QCOMPARE(fileLogAgents().size(), 0);
    QVERIFY(!QFile::exists(logPath));
}

// With a maximum of 10 bytes, 4 + 6 = 10 stays in the log file and 5 + 6 = 11 is rotated.
void TestLogging::rotatesOnlyWhenLargerThanMaximum_data()
{
    QTest::addColumn<int>("existingBytes");
    QTest::addColumn<int>("writtenBytes");
    QTest::addColumn<bool>("expectRotation");
    QTest::newRow("exactly the maximum") << 4 << 6 << false;
    QTest::newRow("one byte more") << 5 << 6 << true;
}

void TestLogging::rotatesOnlyWhenLargerThanMaximum()
{
    QFETCH(int, existingBytes);
    QFETCH(int, writtenBytes);
    QFETCH(bool, expectRotation);

    const QByteArray existing(existingBytes, 'e');
    const QString written(writtenBytes, QLatin1Char('w'));
    QVERIFY(writeFile(logPath, existing));

    // The suffix of a rotated file is its rotation time in milliseconds since the epoch, so it
    // must lie between the two times taken around the call.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    writeAndRotateLogFile(logPath, written, 10, 10);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QStringList rotated = rotatedFilesIn(directory.path());
    if (!expectRotation) {
        QCOMPARE(rotated, QStringList());
        QCOMPARE(readFile(logPath), existing + written.toLatin1());
        return;
    }
    // Rotation happens after the write. The new text goes into the renamed file, and no log file
    // exists until the next write.
    QVERIFY2(!QFile::exists(logPath), "the full log file was not renamed");
    QCOMPARE(rotated.size(), 1);
    static const QRegularExpression namePattern(QStringLiteral("^server\\.log\\.old\\.(\\d+)$"));
    const QRegularExpressionMatch match = namePattern.match(rotated.first());
    QVERIFY2(match.hasMatch(), qPrintable(rotated.first()));
    const qint64 stamp = match.captured(1).toLongLong();
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(rotated.first()));
    QCOMPARE(readFile(directory.filePath(rotated.first())), existing + written.toLatin1());
}

void TestLogging::keepingNoPreviousFileDeletesJustRotatedFile()
{
    // The text has 14 characters, more than the maximum of 4, so the file is rotated. With 0 files
    // to keep, the result is deleted at once.
    writeAndRotateLogFile(logPath, QStringLiteral("more than four"), 4, 0);
    QCOMPARE(QDir(directory.path()).entryList(QDir::Files), QStringList());
}

void TestLogging::countsOnlyRotatedFilesWithNumericSuffix()
{
    const QString backup = logPath + QStringLiteral(".old.backup");
    QVERIFY(writeFile(backup, "kept"));
    writeAndRotateLogFile(logPath, QStringLiteral("more than four"), 4, 0);
    QCOMPARE(QDir(directory.path()).entryList(QDir::Files),
             QStringList { "server.log.old.backup" });
}

void TestLogging::neverDeletesRotatedFilesOfAnotherLog()
{
    // "server.log2.old.5" belongs to another log whose name begins with this one's: it is
    // neither counted nor deleted, while this log's own excess file is.
    QVERIFY(writeFile(logPath + QStringLiteral("2.old.5"), "other log"));
    QVERIFY(writeFile(logPath + QStringLiteral(".old.12x"), "not a time stamp"));
    QVERIFY(writeFile(logPath + QStringLiteral(".old.1"), "oldest of this log"));
    writeAndRotateLogFile(logPath, QStringLiteral("more than four"), 4, 1);
    const QStringList rotated = rotatedFilesIn(directory.path());
    // Rotation adds a fourth file to the three. This log then has two with a numeric suffix, one
    // more than it may keep, so "server.log.old.1" goes and three files remain.
    QCOMPARE(rotated.size(), 3);
    QVERIFY2(rotated.contains(QStringLiteral("server.log2.old.5")), qPrintable(rotated.join(' ')));
    QVERIFY2(rotated.contains(QStringLiteral("server.log.old.12x")), qPrintable(rotated.join(' ')));
    QVERIFY2(!rotated.contains(QStringLiteral("server.log.old.1")), qPrintable(rotated.join(' ')));
}

void TestLogging::removesExcessRotatedFilesOnePerRotationOldestFirst()
{
    QStringList old;
    for (int index = 1; index <= 5; ++index) {
        old.append(QStringLiteral("server.log.old.100000000000%1").arg(index));
        QVERIFY(writeFile(directory.filePath(old.last()), "old"));
    }
    for (int rotation = 1; rotation <= 5; ++rotation) {
        writeAndRotateLogFile(logPath, QStringLiteral("more than four"), 4, 0);
        const QStringList rotated = rotatedFilesIn(directory.path());
        for (int index = 0; index < 5; ++index) {
            // After the second rotation, for example, the files at index 0 and 1 are gone and
            // those from index 2 on remain. Although none should be kept, one rotation deletes
            // just one file, so each new file replaces an old one and the total stays at 5.
            QCOMPARE(rotated.contains(old.at(index)), index >= rotation);
        }
        QCOMPARE(rotated.size(), 5);
    }
}

void TestLogging::prunesRotatedFilesOfPathWithoutFolder()
{
    const QString previousDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(directory.path()));
    writeAndRotateLogFile(QStringLiteral("relative.log"), QStringLiteral("more than four"), 4, 0);
    // The working directory belongs to the whole process and is restored before the check, which
    // may return early.
    QDir::setCurrent(previousDirectory);
    QCOMPARE(QDir(directory.path()).entryList(QDir::Files), QStringList());
}

void TestLogging::writerGivesUpOnFileThatCannotBeOpenedAndWritesItsTextWithTheNext()
{
    const QString path = directory.filePath(QStringLiteral("missing/folder/server.log"));
    QElapsedTimer elapsed;
    elapsed.start();
    writeAndRotateLogFile(path, QStringLiteral("kept\n"), 1000, 0);
    QVERIFY2(elapsed.elapsed() < 20000, "the writer kept retrying");
    QVERIFY(!QFile::exists(path));

    // A text for another file does not take it along.
    writeAndRotateLogFile(logPath, QStringLiteral("other\n"), 1000, 0);
    QCOMPARE(readFile(logPath), QByteArray("other\n"));
    writeAndRotateLogFile(path, QStringLiteral("kept again\n"), 1000, 0);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    writeAndRotateLogFile(path, QStringLiteral("next\n"), 1000, 0);
    // The first "kept" is missing from the result: the text written for the other file in between
    // made the writer drop it. "kept again" was followed directly by a text for the same path and
    // is written ahead of it.
    QCOMPARE(readFile(path), QByteArray("kept again\nnext\n"));
}

void TestLogging::writerKeepsOnlyTheNewestWholeLinesOfUnwrittenText()
{
    // What the writer keeps of the texts it gave up on.
    constexpr int keptBound = 4 * 1024 * 1024;
    constexpr int lineLength = 100;
    constexpr int lineCount = 5 * 1024 * 1024 / lineLength;
    QByteArray text;
    text.reserve(lineCount * lineLength);
    // Each line is its number padded with dots to 99 characters plus a newline, so every line is
    // different and the first one kept can be told from its number.
    for (int line = 0; line < lineCount; ++line)
        text += QByteArray::number(line).rightJustified(lineLength - 1, '.') + '\n';
    const QString path = directory.filePath(QStringLiteral("absent/server.log"));
    // The maximum lies far above the 5 MiB of text, so rotation plays no part here.
    writeAndRotateLogFile(path, QString::fromLatin1(text), 64 * 1024 * 1024, 0);
    QVERIFY(!QFile::exists(path));

    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    writeAndRotateLogFile(path, QStringLiteral("next\n"), 64 * 1024 * 1024, 0);
    const QByteArray written = readFile(path);
    const QByteArray expected = text.right(keptBound / lineLength * lineLength) + "next\n";
    // Reports sizes and first lines on failure, since the texts themselves run to megabytes.
    QVERIFY2(
        written == expected,
        qPrintable(QStringLiteral("wrote %1 bytes beginning \"%2\", expected %3 beginning \"%4\"")
                       .arg(written.size())
                       .arg(QString::fromLatin1(written.left(lineLength - 1)))
                       .arg(expected.size())
                       .arg(QString::fromLatin1(expected.left(lineLength - 1)))));
}

// The file must not even be created when there is nothing to write.
void TestLogging::emptyTextWritesNothing()
{
    writeAndRotateLogFile(logPath, QString(), 4, 0);
    QVERIFY(!QFile::exists(logPath));
}

// The scenario is looked up before an application object exists, because the child creates its own
// and a process may have just one at a time.
int main(int argc, char** argv)
{
    const QByteArray scenario = qgetenv(childScenarioVariable);
    if (!scenario.isEmpty())
        return runChildScenario(scenario, argc, argv);

    QCoreApplication application(argc, argv);
    TestLogging test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logging.moc"
