/*
 * Runs the vorn-server executable in processes of its own and judges it from outside: by exit
 * code, standard streams, the files it leaves, their modes and whether its port accepts
 * connections. A test adjusts m_configuration, writes it out as text and starts the program,
 * usually through a starting process that ends while the daemon lives on. The daemon is then no
 * child of the test, so it is found by its pid file or configuration path and its end is polled
 * for. Functions ending in _data supply the rows for the test of the same name.
 */
#include "ServerProcessFixture.h"
#include "VornServerTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <signal.h>

using namespace ServerProcess;

// The program's start as a daemon and what every start reports: the pid file, the checks before
// forking, the start report to the starting process, fatal start failures on standard error.
class tst_VornServerDaemon : public QObject, public Scene
{
    Q_OBJECT

private slots:
    // A failed check here makes Qt Test skip the test function, so no test runs without its scene.
    void init() { QVERIFY(setUpScene()); }
    // Runs after a failed check too, since a failing QVERIFY only returns from the test function.
    void cleanup() { tearDownScene(); }

    void startsAsDaemonAndWritesItsPidFile();
    void startsWithoutArgumentsOnTheFileBesideTheExecutable();
    void writesNoPidFileInTheForeground_data();
    void writesNoPidFileInTheForeground();
    void daemonRefusesAnInvalidFileBeforeForking();
    void daemonPidFilePreScanSkipsTraps_data();
    void daemonPidFilePreScanSkipsTraps();
    void writesThePidFileTheCheckAccepted_data();
    void writesThePidFileTheCheckAccepted();
    void createsLogFilesWithTheStartingFileCreationMask_data();
    void createsLogFilesWithTheStartingFileCreationMask();
    void daemonStartReportsAFailureToTheStartingProcess();
    void reportsAFatalStartFailureOnStandardErrorInTheForeground_data();
    void reportsAFatalStartFailureOnStandardErrorInTheForeground();
};

void tst_VornServerDaemon::startsAsDaemonAndWritesItsPidFile()
{
    m_configuration.pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));

    // A relative configuration path must survive the daemon's change to the root directory.
    QProcess starter;
    starter.setWorkingDirectory(m_directory->path());
    starter.start(executable(), { QStringLiteral("-f"), QFileInfo(m_configPath).fileName() });
    QVERIFY(starter.waitForFinished(20000));
    QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
    QCOMPARE(starter.exitCode(), 0);

    // The starting process ends only once the daemon has written its pid file and listens.
    const QByteArray pidText = readFile(m_configuration.pidFile);
    QVERIFY2(acceptsConnections(m_configuration.port), "The daemon does not listen yet.");
    // Digits only, checked before the number is used: toLongLong() gives 0 for text it cannot
    // read, and kill() with pid 0 would signal the test's own process group.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+$"))
                 .match(QString::fromLatin1(pidText))
                 .hasMatch(),
             pidText.constData());
    m_daemonPid = pidText.toLongLong();
    QVERIFY(m_daemonPid != starter.processId());
    QVERIFY2(daemonRuns(m_daemonPid), "The pid file names no running process.");

    // The struct keyword is required because stat also names the function called below; the empty
    // braces zero the fields.
    struct stat status
    {
    };
    QCOMPARE(::stat(m_configuration.pidFile.toLocal8Bit().constData(), &status), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: the owner reads
    // and writes, the others only read.
    QCOMPARE(int(status.st_mode & 0777), 0644);
    // Linux shows the working directory of a process as the target of the link cwd in its /proc
    // folder.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(m_daemonPid)).symLinkTarget(),
             QStringLiteral("/"));
    QVERIFY2(waitUntilListening(m_configuration.port), "The daemon does not listen.");

    QCOMPARE(::kill(pid_t(m_daemonPid), SIGTERM), 0);
    // The test holds no QProcess for the daemon, so it cannot wait for the exit and asks
    // repeatedly whether the pid still runs.
    QTRY_VERIFY_WITH_TIMEOUT(!daemonRuns(m_daemonPid), 20000);
    QVERIFY2(!QFile::exists(m_configuration.pidFile), "The daemon left its pid file behind.");
    const QStringList logged = logMessages(m_configuration.logFile);
    VERIFY_LOGGED_IN_ORDER(QStringList { "Started all server workers." }, logged);
    // For an empty log value(-1) yields an empty string, so the comparison fails instead of
    // reading out of range.
    QCOMPARE(logged.value(logged.size() - 1),
             QStringLiteral("Stopped all server workers. Exiting"));
}

// Passes no -f, so the location of the executable is what has to lead the program to its
// configuration.
void tst_VornServerDaemon::startsWithoutArgumentsOnTheFileBesideTheExecutable()
{
    // A copy of the program in a folder of its own, with vorn-server.conf beside it.
    const QString folder = m_directory->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/vorn-server");
    // QFile::copy carries the permissions over, so the copy can be executed.
    QVERIFY(QFile::copy(executable(), program));
    m_configuration.pidFile = m_directory->filePath(QStringLiteral("default.pid"));
    QVERIFY(writeFile(folder + QStringLiteral("/vorn-server.conf"),
                      configurationText(m_configuration)));

    QProcess starter;
    starter.start(program, QStringList {});
    QVERIFY(starter.waitForFinished(20000));
    QCOMPARE(starter.exitCode(), 0);

    QByteArray pidText;
    // The macro evaluates the expression again at each attempt, so pidText ends up with the text
    // of the last read.
    QTRY_VERIFY_WITH_TIMEOUT(!(pidText = readFile(m_configuration.pidFile)).isEmpty(), 10000);
    m_daemonPid = pidText.toLongLong();
    QVERIFY2(waitUntilListening(m_configuration.port), "The daemon does not listen.");
    QCOMPARE(::kill(pid_t(m_daemonPid), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!daemonRuns(m_daemonPid), 20000);
}

void tst_VornServerDaemon::writesNoPidFileInTheForeground_data()
{
    // An empty value stands for no file; the test creates one only for the other row.
    QTest::addColumn<QByteArray>("earlierContent");

    QTest::newRow("no pid file yet") << QByteArray();
    // The pid file of a daemon that runs on the same configuration must survive.
    QTest::newRow("a running daemon's pid file") << QByteArray("4242");
}

void tst_VornServerDaemon::writesNoPidFileInTheForeground()
{
    QFETCH(QByteArray, earlierContent);

    m_configuration.pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    if (!earlierContent.isEmpty())
        QVERIFY(writeFile(m_configuration.pidFile, earlierContent));
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    QCOMPARE(QFile::exists(m_configuration.pidFile), !earlierContent.isEmpty());
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY(m_server->waitForFinished(20000));
    QCOMPARE(m_server->exitCode(), 0);
    // Repeated after the exit, because a shutdown that removes the pid file, as a daemon's does,
    // would delete the file of another process here.
    QCOMPARE(QFile::exists(m_configuration.pidFile), !earlierContent.isEmpty());
    // In the row without a file this relies on readFile() giving an empty array for a missing
    // file.
    QCOMPARE(readFile(m_configuration.pidFile), earlierContent);
}

void tst_VornServerDaemon::daemonRefusesAnInvalidFileBeforeForking()
{
    m_configuration.pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    m_configuration.listenerLines = QStringList { "maxConnections = 0" };
    QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));

    const StarterResult starter = runStarter(m_configPath);
    // The refusal comes on standard output, unlike the failure to bind the port, which is read
    // from standard error.
    QCOMPARE(starter.standardOutput,
             QStringLiteral("File is invalid. Failed to parse configuration file %1. Listener "
                            "option maxConnections must be a positive integer or equal to -1 to "
                            "disable limits on number of connections.\n")
                 .arg(m_configPath)
                 .toUtf8());
    QCOMPARE(starter.exitCode, 1);
    // Nothing forked, so nothing is left that could still create a file or listen.
    QVERIFY(serversOnConfiguration(m_configPath).isEmpty());
    // Only the configuration written above is left: neither a log nor a pid file was created.
    QCOMPARE(QDir(m_directory->path()).entryList(QDir::Files),
             QStringList { QStringLiteral("server.conf") });
    QVERIFY(!acceptsConnections(m_configuration.port));
}

void tst_VornServerDaemon::daemonPidFilePreScanSkipsTraps_data()
{
    // Qt Test calls this before init() has set up the scene for a row, so the path is not known
    // yet and @TRAP@ keeps its place.
    QTest::addColumn<QByteArray>("trapLine");

    QTest::newRow("a line commented out with a semicolon") << QByteArray(";pidFile=@TRAP@");
    QTest::newRow("pidFile= inside another key's value")
        << QByteArray("proxyAddressHeader = X-Real-IP;pidFile=@TRAP@");
    QTest::newRow("the same on the last line, without a newline")
        << QByteArray("proxyAddressHeader = X;pidFile=@TRAP@\r");
}

// The daemon writes its pid file as whoever starts it, often root: a file named only in a
// comment or inside another value must not be created or truncated.
void tst_VornServerDaemon::daemonPidFilePreScanSkipsTraps()
{
    QFETCH(QByteArray, trapLine);

    // The test never creates this file, so its mere existence at the end shows that the program
    // opened it.
    const QString trap = m_directory->filePath(QStringLiteral("trap"));
    // The trap line goes behind the complete configuration text, so it is the final line of the
    // file.
    QByteArray text = configurationText(m_configuration)
        + trapLine.replace("@TRAP@", trap.toUtf8()).replace('\r', "");
    // The row's name decides this: a tag containing "last line" leaves the file without a final
    // newline, so renaming that row changes what it tests.
    if (!QByteArray(QTest::currentDataTag()).contains("last line"))
        text += '\n';
    QVERIFY(writeFile(m_configPath, text));

    const StarterResult starter = runStarter(m_configPath);
    QVERIFY2(starter.exitCode == 0, starter.standardError.constData());
    QVERIFY2(acceptsConnections(m_configuration.port), "The daemon does not listen.");
    QVERIFY2(!QFile::exists(trap), "The pre-scan took the trap for the pid file.");
    // No pid file is read in this test, so there is no pid to signal directly.
    QVERIFY2(stopDaemons(), "A daemon did not stop.");
}

void tst_VornServerDaemon::writesThePidFileTheCheckAccepted_data()
{
    QTest::addColumn<QByteArray>("pidFileLines");

    // Taken as plain text, everything behind the equals sign would be the path, comment included;
    // the accepted path ends before the semicolon.
    QTest::newRow("a comment after the value") << QByteArray("pidFile = @PID@ ; the pid file\n");
    // The later line counts: server.pid must be written, and server.pid.first must not appear.
    QTest::newRow("the key given twice") << QByteArray("pidFile = @PID@.first\npidFile = @PID@\n");
}

// The pre-scan's plain text rules can read another path than the configuration parser does;
// the daemon writes the pid file whose path the check accepted.
void tst_VornServerDaemon::writesThePidFileTheCheckAccepted()
{
    QFETCH(QByteArray, pidFileLines);

    const QString pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    QByteArray text = configurationText(m_configuration);
    // The text has to contain [Common] with a newline behind it, otherwise replace() changes
    // nothing and the daemon gets none of these lines.
    text.replace("[Common]\n", "[Common]\n" + pidFileLines.replace("@PID@", pidFile.toUtf8()));
    QVERIFY(writeFile(m_configPath, text));

    const StarterResult starter = runStarter(m_configPath);
    QVERIFY2(starter.exitCode == 0, starter.standardError.constData());
    m_daemonPid = readFile(pidFile).toLongLong();
    QVERIFY2(daemonRuns(m_daemonPid), "The pid file names no running daemon.");
    // entryList() sorts by name, so the expected list is alphabetical. A file created in this
    // folder under a wrongly read path would be an extra entry.
    QCOMPARE(QDir(m_directory->path()).entryList(QDir::Files),
             (QStringList { "server.conf", "server.log", "server.pid" }));
    QVERIFY2(stopDaemons(), "A daemon did not stop.");
}

void tst_VornServerDaemon::createsLogFilesWithTheStartingFileCreationMask_data()
{
    QTest::addColumn<QString>("umask");
    QTest::addColumn<int>("expectedMode");

    // The daemon runs with a mask of 0, which must not make its log world-writable.
    QTest::newRow("000") << "000" << 0644;
    // 0644 without the bits of 027 is 0640: the group keeps reading, the others lose it.
    QTest::newRow("027") << "027" << 0640;
}

void tst_VornServerDaemon::createsLogFilesWithTheStartingFileCreationMask()
{
    QFETCH(QString, umask);
    QFETCH(int, expectedMode);

    m_configuration.pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));
    // The starting process gets this mask. The daemon itself runs with 0, so the value has to be
    // carried over to the creation of the log.
    const StarterResult starter = runStarter(m_configPath, umask);
    QVERIFY2(starter.exitCode == 0, starter.standardError.constData());
    m_daemonPid = readFile(m_configuration.pidFile).toLongLong();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_configuration.logFile), 10000);
    // Compared as octal text, so that a failure shows 666 against 644 and not 438 against 420.
    QCOMPARE(QString::number(fileMode(m_configuration.logFile), 8),
             QString::number(expectedMode, 8));
    // The pid file has 0644 in both rows, even where the mask 027 narrows the mode of the log.
    QCOMPARE(fileMode(m_configuration.pidFile), 0644);
    QVERIFY2(stopDaemons(), "A daemon did not stop.");
}

void tst_VornServerDaemon::daemonStartReportsAFailureToTheStartingProcess()
{
    // A socket bound without SO_REUSEPORT keeps the daemon from binding the port.
    QTcpServer occupant;
    // Port 0 lets the system choose a free port. The occupant holds it until the end of the test,
    // so the daemon finds it taken.
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    m_configuration.port = occupant.serverPort();
    m_configuration.pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));

    const StarterResult starter = runStarter(m_configPath);
    // The daemon's failure reaches the caller as exit code 1 of the starting process; the same
    // failure in the foreground gives 255.
    QCOMPARE(starter.exitCode, 1);
    QCOMPARE(starter.standardError, QByteArray("Failed to bind receive socket\n"));
    // The starting process may end before the daemon does, so the daemon's end is polled for; only
    // then can the pid file be expected gone.
    QTRY_VERIFY_WITH_TIMEOUT(serversOnConfiguration(m_configPath).isEmpty(), 10000);
    QVERIFY2(!QFile::exists(m_configuration.pidFile), "The fatal exit left its pid file behind.");
    const QStringList logged = logMessages(m_configuration.logFile);
    QCOMPARE(logged.value(logged.size() - 1), QStringLiteral("Failed to bind receive socket"));
}

void tst_VornServerDaemon::reportsAFatalStartFailureOnStandardErrorInTheForeground_data()
{
    QTest::addColumn<bool>("configurationExists");

    QTest::newRow("missing configuration file") << false;
    QTest::newRow("port taken, after the log is configured") << true;
}

void tst_VornServerDaemon::reportsAFatalStartFailureOnStandardErrorInTheForeground()
{
    QFETCH(bool, configurationExists);

    QTcpServer occupant;
    // Taken in both rows, but it matters only if the configuration exists: without it the program
    // never learns of this port.
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    m_configuration.port = occupant.serverPort();
    if (configurationExists)
        QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));

    QProcess server;
    // -n keeps the program in the foreground, so this QProcess is the server itself and receives
    // its exit code and output.
    server.start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), m_configPath });
    QVERIFY(server.waitForFinished(30000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 255);
    const QByteArray expected = configurationExists
        ? QByteArray("Failed to bind receive socket\n")
        : QStringLiteral("Failed to open configuration file %1.\n").arg(m_configPath).toUtf8();
    // The whole output is compared, so a log line or a second report on standard error would fail
    // the test too.
    QCOMPARE(server.readAllStandardError(), expected);
}

// Builds a main() around a QCoreApplication, whose event loop the polling macros need. The moc
// output is included below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_VornServerDaemon)
#include "tst_vornserverdaemon.moc"
