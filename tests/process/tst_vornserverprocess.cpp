#include "RemoteObject.h"
#include "ServerProcessFixture.h"
#include "VornServerTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>

using namespace ServerProcess;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

// A zombie still answers kill(pid, 0), so the state in /proc decides.
bool daemonRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray contents = stat.readAll();
    const int afterName = contents.lastIndexOf(')');
    return afterName > 0 && contents.mid(afterName + 2, 1) != "Z";
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The running vorn-server processes whose command line names the configuration file.
QList<qint64> serversOnConfiguration(const QString& configPath)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || !daemonRuns(pid))
            continue;
        const QList<QByteArray> arguments
            = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (arguments.contains(configPath.toLocal8Bit())
            && arguments.value(0).endsWith("vorn-server"))
            pids.append(pid);
    }
    return pids;
}

struct StarterResult
{
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs vorn-server in daemon mode with the given file-creation mask and waits for the starting
// process to end.
StarterResult runStarter(const QString& configPath, const QString& umask = QStringLiteral("022"))
{
    QProcess starter;
    starter.start(QStringLiteral("/bin/sh"),
                  { QStringLiteral("-c"),
                    QStringLiteral("umask %1 && exec \"$0\" -f \"$1\"").arg(umask), executable(),
                    configPath });
    StarterResult result;
    if (!starter.waitForFinished(30000) || starter.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = starter.exitCode();
    result.standardOutput = starter.readAllStandardOutput();
    result.standardError = starter.readAllStandardError();
    return result;
}

int fileMode(const QString& path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

QVariant awaitResponse(const QSharedPointer<IRemoteSlotResponse>& response)
{
    QSignalSpy responded(response.data(), &IRemoteSlotResponse::responded);
    QSignalSpy failed(response.data(), &IRemoteSlotResponse::failed);
    (void)QTest::qWaitFor([&] { return !responded.isEmpty() || !failed.isEmpty(); }, 10000);
    // An invalid value, which no expected result equals, stands for a failure or no answer.
    return responded.isEmpty() ? QVariant() : responded.constFirst().constFirst();
}

} // namespace

class ValueReceiver : public QObject
{
    Q_OBJECT

public slots:
    void onValueChanged(qint32 value) { values.append(value); }

public:
    QList<qint32> values;
};

class tst_VornServerProcess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void servesAClientAndStopsInOrderOnSignal_data();
    void servesAClientAndStopsInOrderOnSignal();
    void ignoresOtherSignalsAndStopsOnSigterm();
    void startsAsDaemonAndWritesItsPidFile();
    void startsWithoutArgumentsOnTheFileBesideTheExecutable();
    void writesNoPidFileInTheForeground_data();
    void writesNoPidFileInTheForeground();
    void daemonRefusesAnInvalidFileBeforeForking();
    void daemonPidFilePreScanSkipsTraps_data();
    void daemonPidFilePreScanSkipsTraps();
    void createsLogFilesWithTheStartingFileCreationMask_data();
    void createsLogFilesWithTheStartingFileCreationMask();
    void daemonStartReportsAFailureToTheStartingProcess();
    void reportsAFatalStartFailureOnStandardErrorInTheForeground_data();
    void reportsAFatalStartFailureOnStandardErrorInTheForeground();
    void goesOnWithoutAnObjectLibraryThatFailsToLoad();
    void logLinesReachTheFileWhileTheServerRunsAndSurviveAKill();
    void refusesAnInvalidConfigurationAtStart_data();
    void refusesAnInvalidConfigurationAtStart();
    void startsWithCaCertificateAndDhParametersInDerForm();

private:
    // Writes the configuration and starts vorn-server -n on it.
    bool startInForeground(const Configuration& configuration);
    bool waitUntilListening(quint16 port);
    // A certificate and key in PEM, the certificate in DER, Diffie-Hellman parameters in PEM
    // and DER, all in the test's folder.
    bool generateTlsFiles();
    // The lines with @DIR@ replaced by the test's folder.
    QStringList withTlsFiles(QStringList lines) const;
    // Stops every daemon started on m_configPath and waits until they are gone.
    void stopDaemons();

    std::unique_ptr<QTemporaryDir> m_directory;
    std::unique_ptr<QProcess> m_server;
    Configuration m_configuration;
    QString m_configPath;
    qint64 m_daemonPid = 0;
};

void tst_VornServerProcess::init()
{
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    m_configuration = Configuration();
    m_configuration.port = freePort();
    QVERIFY(m_configuration.port != 0);
    m_configuration.logFile = m_directory->filePath(QStringLiteral("server.log"));
    m_configPath = m_directory->filePath(QStringLiteral("server.conf"));
    m_daemonPid = 0;
}

void tst_VornServerProcess::stopDaemons()
{
    const QList<qint64> daemons = serversOnConfiguration(m_configPath);
    for (const qint64 pid : daemons)
        ::kill(pid_t(pid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(serversOnConfiguration(m_configPath).isEmpty(), 20000);
}

void tst_VornServerProcess::cleanup()
{
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        m_server->waitForFinished(10000);
    }
    m_server.reset();
    if (daemonRuns(m_daemonPid))
        ::kill(pid_t(m_daemonPid), SIGKILL);
    for (const qint64 pid : serversOnConfiguration(m_configPath))
        ::kill(pid_t(pid), SIGKILL);
    m_directory.reset();
}

bool tst_VornServerProcess::startInForeground(const Configuration& configuration)
{
    if (!writeFile(m_configPath, configurationText(configuration)))
        return false;
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_server->start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), m_configPath });
    return m_server->waitForStarted(10000);
}

bool tst_VornServerProcess::waitUntilListening(quint16 port)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000) {
        if (acceptsConnections(port))
            return true;
        if (m_server && m_server->state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    return false;
}

void tst_VornServerProcess::servesAClientAndStopsInOrderOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("signalName");

    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
}

void tst_VornServerProcess::servesAClientAndStopsInOrderOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, signalName);

    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    {
        const QUrl url(QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(m_configuration.port));
        RemoteObject calculator("Calculator", url, QVariant::fromValue(qint32(40)));
        QSignalSpy connected(&calculator, &RemoteObject::connected);
        QSignalSpy failed(&calculator, &RemoteObject::error);
        QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty() || !failed.isEmpty(), 10000);
        QVERIFY2(failed.isEmpty(), "The remote object could not be instantiated.");

        QCOMPARE(awaitResponse(calculator.callRemoteSlot("add", qint32(2), qint32(3))),
                 QVariant::fromValue(qint32(5)));
        QCOMPARE(awaitResponse(calculator.callRemoteSlot("value")),
                 QVariant::fromValue(qint32(40)));

        ValueReceiver receiver;
        const auto connection = RemoteObject::connect(&calculator, SIGNAL(valueChanged(int)),
                                                      &receiver, SLOT(onValueChanged(qint32)));
        QVERIFY(connection);
        QSignalSpy signalConnected(connection.data(),
                                   &Vorn::Client::IRemoteObjectConnection::connected);
        QTRY_VERIFY_WITH_TIMEOUT(!signalConnected.isEmpty(), 10000);
        awaitResponse(calculator.callRemoteSlot("accumulate", qint32(2)));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.values, QList<qint32> { 42 }, 10000);
    }

    QCOMPARE(::kill(pid_t(m_server->processId()), signalNumber), 0);
    QVERIFY2(m_server->waitForFinished(20000), "vorn-server did not stop.");
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    const QStringList expected {
        QStringLiteral("Loaded remote object library %1.").arg(sampleObjectsLibrary()),
        "Added remote object Calculator to repository. Remote object is available at /calculator.",
        "Started async server worker.",
        "Started all server workers.",
        QStringLiteral("Received %1 signal. Shutting down server workers.").arg(signalName),
        "Stopped async server worker.",
        "Stopped all server workers. Exiting",
    };
    VERIFY_LOGGED_IN_ORDER(expected, logged);
    QCOMPARE(logged.filter(QStringLiteral("Received ")).size(), 1);
}

void tst_VornServerProcess::ignoresOtherSignalsAndStopsOnSigterm()
{
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    const pid_t pid = pid_t(m_server->processId());
    for (const int ignored : { SIGHUP, SIGUSR1, SIGUSR2, SIGWINCH })
        QCOMPARE(::kill(pid, ignored), 0);
    QVERIFY2(acceptsConnections(m_configuration.port), "vorn-server ended on an ignored signal.");
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY2(m_server->waitForFinished(20000), "vorn-server did not stop.");
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    const QStringList received = logged.filter(QStringLiteral("Received "));
    QCOMPARE(
        received,
        QStringList { QStringLiteral("Received SIGTERM signal. Shutting down server workers.") });
    QCOMPARE(logged.value(logged.size() - 1),
             QStringLiteral("Stopped all server workers. Exiting"));
}

void tst_VornServerProcess::startsAsDaemonAndWritesItsPidFile()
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
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+$"))
                 .match(QString::fromLatin1(pidText))
                 .hasMatch(),
             pidText.constData());
    m_daemonPid = pidText.toLongLong();
    QVERIFY(m_daemonPid != starter.processId());
    QVERIFY2(daemonRuns(m_daemonPid), "The pid file names no running process.");

    struct stat status
    {
    };
    QCOMPARE(::stat(m_configuration.pidFile.toLocal8Bit().constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 0777), 0644);
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(m_daemonPid)).symLinkTarget(),
             QStringLiteral("/"));
    QVERIFY2(waitUntilListening(m_configuration.port), "The daemon does not listen.");

    QCOMPARE(::kill(pid_t(m_daemonPid), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!daemonRuns(m_daemonPid), 20000);
    QVERIFY2(!QFile::exists(m_configuration.pidFile), "The daemon left its pid file behind.");
    const QStringList logged = logMessages(m_configuration.logFile);
    VERIFY_LOGGED_IN_ORDER(QStringList { "Started all server workers." }, logged);
    QCOMPARE(logged.value(logged.size() - 1),
             QStringLiteral("Stopped all server workers. Exiting"));
}

void tst_VornServerProcess::startsWithoutArgumentsOnTheFileBesideTheExecutable()
{
    // A copy of the program in a folder of its own, with vorn-server.conf beside it.
    const QString folder = m_directory->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/vorn-server");
    QVERIFY(QFile::copy(executable(), program));
    m_configuration.pidFile = m_directory->filePath(QStringLiteral("default.pid"));
    QVERIFY(writeFile(folder + QStringLiteral("/vorn-server.conf"),
                      configurationText(m_configuration)));

    QProcess starter;
    starter.start(program, QStringList {});
    QVERIFY(starter.waitForFinished(20000));
    QCOMPARE(starter.exitCode(), 0);

    QByteArray pidText;
    QTRY_VERIFY_WITH_TIMEOUT(!(pidText = readFile(m_configuration.pidFile)).isEmpty(), 10000);
    m_daemonPid = pidText.toLongLong();
    QVERIFY2(waitUntilListening(m_configuration.port), "The daemon does not listen.");
    QCOMPARE(::kill(pid_t(m_daemonPid), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!daemonRuns(m_daemonPid), 20000);
}

void tst_VornServerProcess::writesNoPidFileInTheForeground_data()
{
    QTest::addColumn<QByteArray>("earlierContent");

    QTest::newRow("no pid file yet") << QByteArray();
    // The pid file of a daemon that runs on the same configuration must survive.
    QTest::newRow("a running daemon's pid file") << QByteArray("4242");
}

void tst_VornServerProcess::writesNoPidFileInTheForeground()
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
    QCOMPARE(QFile::exists(m_configuration.pidFile), !earlierContent.isEmpty());
    QCOMPARE(readFile(m_configuration.pidFile), earlierContent);
}

void tst_VornServerProcess::daemonRefusesAnInvalidFileBeforeForking()
{
    m_configuration.pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    m_configuration.listenerLines = QStringList { "maxConnections = 0" };
    QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));

    const StarterResult starter = runStarter(m_configPath);
    QCOMPARE(starter.standardOutput,
             QStringLiteral("File is invalid. Failed to parse configuration file %1. Listener "
                            "option maxConnections must be a positive integer or equal to -1 to "
                            "disable limits on number of connections.\n")
                 .arg(m_configPath)
                 .toUtf8());
    QCOMPARE(starter.exitCode, 1);
    // Nothing forked, so nothing is left that could still create a file or listen.
    QVERIFY(serversOnConfiguration(m_configPath).isEmpty());
    QCOMPARE(QDir(m_directory->path()).entryList(QDir::Files),
             QStringList { QStringLiteral("server.conf") });
    QVERIFY(!acceptsConnections(m_configuration.port));
}

void tst_VornServerProcess::daemonPidFilePreScanSkipsTraps_data()
{
    QTest::addColumn<QByteArray>("trapLine");

    QTest::newRow("a line commented out with a semicolon") << QByteArray(";pidFile=@TRAP@");
    QTest::newRow("pidFile= inside another key's value")
        << QByteArray("proxyAddressHeader = X-Real-IP;pidFile=@TRAP@");
    QTest::newRow("the same on the last line, without a newline")
        << QByteArray("proxyAddressHeader = X;pidFile=@TRAP@\r");
}

// The daemon writes its pid file as whoever starts it, often root: a file named only in a
// comment or inside another value must not be created or truncated.
void tst_VornServerProcess::daemonPidFilePreScanSkipsTraps()
{
    QFETCH(QByteArray, trapLine);

    const QString trap = m_directory->filePath(QStringLiteral("trap"));
    QByteArray text = configurationText(m_configuration)
        + trapLine.replace("@TRAP@", trap.toUtf8()).replace('\r', "");
    if (!QByteArray(QTest::currentDataTag()).contains("last line"))
        text += '\n';
    QVERIFY(writeFile(m_configPath, text));

    const StarterResult starter = runStarter(m_configPath);
    QVERIFY2(starter.exitCode == 0, starter.standardError.constData());
    QVERIFY2(acceptsConnections(m_configuration.port), "The daemon does not listen.");
    QVERIFY2(!QFile::exists(trap), "The pre-scan took the trap for the pid file.");
    stopDaemons();
}

void tst_VornServerProcess::createsLogFilesWithTheStartingFileCreationMask_data()
{
    QTest::addColumn<QString>("umask");
    QTest::addColumn<int>("expectedMode");

    // The daemon runs with a mask of 0, which must not make its log world-writable.
    QTest::newRow("000") << "000" << 0644;
    QTest::newRow("027") << "027" << 0640;
}

void tst_VornServerProcess::createsLogFilesWithTheStartingFileCreationMask()
{
    QFETCH(QString, umask);
    QFETCH(int, expectedMode);

    m_configuration.pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));
    const StarterResult starter = runStarter(m_configPath, umask);
    QVERIFY2(starter.exitCode == 0, starter.standardError.constData());
    m_daemonPid = readFile(m_configuration.pidFile).toLongLong();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_configuration.logFile), 10000);
    QCOMPARE(QString::number(fileMode(m_configuration.logFile), 8),
             QString::number(expectedMode, 8));
    QCOMPARE(fileMode(m_configuration.pidFile), 0644);
    stopDaemons();
}

void tst_VornServerProcess::daemonStartReportsAFailureToTheStartingProcess()
{
    // A socket bound without SO_REUSEPORT keeps the daemon from binding the port.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    m_configuration.port = occupant.serverPort();
    m_configuration.pidFile = m_directory->filePath(QStringLiteral("server.pid"));
    QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));

    const StarterResult starter = runStarter(m_configPath);
    QCOMPARE(starter.exitCode, 1);
    QCOMPARE(starter.standardError, QByteArray("Failed to bind receive socket\n"));
    QTRY_VERIFY_WITH_TIMEOUT(serversOnConfiguration(m_configPath).isEmpty(), 10000);
    QVERIFY2(!QFile::exists(m_configuration.pidFile), "The fatal exit left its pid file behind.");
    const QStringList logged = logMessages(m_configuration.logFile);
    QCOMPARE(logged.value(logged.size() - 1), QStringLiteral("Failed to bind receive socket"));
}

void tst_VornServerProcess::reportsAFatalStartFailureOnStandardErrorInTheForeground_data()
{
    QTest::addColumn<bool>("configurationExists");

    QTest::newRow("missing configuration file") << false;
    QTest::newRow("port taken, after the log is configured") << true;
}

void tst_VornServerProcess::reportsAFatalStartFailureOnStandardErrorInTheForeground()
{
    QFETCH(bool, configurationExists);

    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    m_configuration.port = occupant.serverPort();
    if (configurationExists)
        QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));

    QProcess server;
    server.start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), m_configPath });
    QVERIFY(server.waitForFinished(30000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 255);
    const QByteArray expected = configurationExists
        ? QByteArray("Failed to bind receive socket\n")
        : QStringLiteral("Failed to open configuration file %1.\n").arg(m_configPath).toUtf8();
    QCOMPARE(server.readAllStandardError(), expected);
}

void tst_VornServerProcess::goesOnWithoutAnObjectLibraryThatFailsToLoad()
{
    const QString library = m_directory->filePath(QStringLiteral("libnotalibrary.so"));
    QVERIFY(writeFile(library, "not a shared library"));
    QVERIFY(QFile::setPermissions(library, QFile::permissions(library) | QFile::ExeOwner));
    m_configuration.remoteObjectsLib = library;

    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY(m_server->waitForFinished(20000));
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    const QStringList failures
        = logged.filter(QStringLiteral("Failed to load remote object library %1. ").arg(library));
    QVERIFY2(failures.size() == 1, qPrintable(logged.join(QLatin1Char('\n'))));
    QVERIFY(failures.constFirst().endsWith(QLatin1Char('.')));
    QVERIFY(logged.filter(QStringLiteral("Added remote object")).isEmpty());
    VERIFY_LOGGED_IN_ORDER(QStringList { "Started all server workers." }, logged);
}

void tst_VornServerProcess::logLinesReachTheFileWhileTheServerRunsAndSurviveAKill()
{
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    // A warning goes to the file at once, the debug and info lines within the flush interval.
    const QStringList expected {
        QStringLiteral("Loaded remote object library %1.").arg(sampleObjectsLibrary()),
        "Started async server worker.",
        "Started all server workers.",
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        VornServerTest::missingInOrder(expected, logMessages(m_configuration.logFile)).isEmpty(),
        5000);
    m_server->kill();
    QVERIFY(m_server->waitForFinished(20000));
    VERIFY_LOGGED_IN_ORDER(expected, logMessages(m_configuration.logFile));
}

bool tst_VornServerProcess::generateTlsFiles()
{
    const QString certificate = m_directory->filePath(QStringLiteral("certificate.pem"));
    if (!generateCertificate(certificate, m_directory->filePath(QStringLiteral("key.pem"))))
        return false;
    const QList<QStringList> commands {
        { "x509", "-in", certificate, "-outform", "DER", "-out",
          m_directory->filePath(QStringLiteral("certificate.der")) },
        { "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048", "-out",
          m_directory->filePath(QStringLiteral("dh.pem")) },
        { "dhparam", "-in", m_directory->filePath(QStringLiteral("dh.pem")), "-outform", "DER",
          "-out", m_directory->filePath(QStringLiteral("dh.der")) },
    };
    for (const QStringList& command : commands) {
        if (!runOpenssl(command))
            return false;
    }
    return true;
}

QStringList tst_VornServerProcess::withTlsFiles(QStringList lines) const
{
    for (QString& line : lines)
        line.replace(QLatin1String("@DIR@"), m_directory->path());
    return lines;
}

void tst_VornServerProcess::refusesAnInvalidConfigurationAtStart_data()
{
    QTest::addColumn<QStringList>("listenerLines");
    QTest::addColumn<QString>("error");

    const QStringList tls { "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem" };
    QTest::newRow("port 0") << QStringList { "port = 0" }
                            << "Failed to read listener group. Key port must have as value an "
                               "integer between 1 and 65535 inclusive.";
    // Start would refuse these names; validation refuses them before anything starts.
    QTest::newRow("unknown cipher") << tls + QStringList { "ciphers = NO-SUCH-CIPHER" }
                                    << "Listener option ciphers has invalid value NO-SUCH-CIPHER.";
    QTest::newRow("unknown elliptic curve")
        << tls + QStringList { "ellipticCurves = no-such-curve" }
        << "Listener option ellipticCurves has invalid value no-such-curve.";
}

void tst_VornServerProcess::refusesAnInvalidConfigurationAtStart()
{
    QFETCH(QStringList, listenerLines);
    QFETCH(QString, error);

    QVERIFY(generateTlsFiles());
    QByteArray text = "[Common]\nremoteObjectsLib = " + sampleObjectsLibrary().toUtf8()
        + "\nlogTo = " + m_configuration.logFile.toUtf8() + "\n[Listener.a]\naddress = 127.0.0.1\n";
    if (!listenerLines.constFirst().startsWith(QLatin1String("port")))
        text += "port = " + QByteArray::number(m_configuration.port) + "\n";
    text += withTlsFiles(listenerLines).join(QLatin1Char('\n')).toUtf8() + "\n";
    QVERIFY(writeFile(m_configPath, text));

    QProcess server;
    server.start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), m_configPath });
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 255);
    QCOMPARE(QString::fromUtf8(server.readAllStandardError()),
             QStringLiteral("Failed to parse configuration file %1. ").arg(m_configPath) + error
                 + QLatin1Char('\n'));
    QVERIFY2(!QFile::exists(m_configuration.logFile), "An invalid file created its log file.");
}

void tst_VornServerProcess::startsWithCaCertificateAndDhParametersInDerForm()
{
    QVERIFY(generateTlsFiles());
    m_configuration.listenerLines = withTlsFiles(
        { "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem",
          "caCertificates = @DIR@/certificate.der", "dhParametersFile = @DIR@/dh.der" });
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY(m_server->waitForFinished(20000));
    QCOMPARE(m_server->exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_VornServerProcess)
#include "tst_vornserverprocess.moc"
