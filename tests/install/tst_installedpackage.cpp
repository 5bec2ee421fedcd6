/*
 * Installs the build into a temporary prefix, builds a separate project against that prefix, and
 * tests what came out, up to a client calling a library through the installed server.
 * initTestCase() must come first, since it fills the prefix and the project's build folder that
 * the tests read from. Programs that end by themselves go through run(), which waits and collects
 * their output; the server lives in m_server across several steps of a test. Both start with
 * cleanEnvironment(), so a library found only through the build's search path makes them fail.
 */
#include "ListeningProcess.h"
#include "ServerProcessFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace ServerProcess;

namespace {

// The environment of a program that must find everything through what was installed: no
// library search path of the build.
QProcessEnvironment cleanEnvironment()
{
    // The rest is kept, PATH included, because cmake has to find the compiler and build tool
    // through it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    return environment;
}

// exitCode means something only when finished is true; the defaults stand for a program that did
// not run to its end.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Blocks until the program ends or the timeout passes. The default of four minutes leaves room for
// a build; callers with quick programs pass less.
Run run(const QString& program, const QStringList& arguments, int timeoutMs = 240000)
{
    QProcess process;
    process.setProcessEnvironment(cleanEnvironment());
    // Error text lands in the same output, so a failure message shows it, and a test that compares
    // the whole output also rejects stray warnings.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    // False on a timeout and also when the program could not be started; kill() does nothing in
    // the second case.
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished)
        process.kill();
    // A crash becomes -1, so a program ended by a signal cannot pass for exit code 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// The output is filled in last, so a %1 or %2 inside it is not taken for a placeholder.
QString describe(const QString& what, const Run& result)
{
    return QStringLiteral("%1: exit %2\n%3").arg(what).arg(result.exitCode).arg(result.output);
}

// A macro, not a function, because QVERIFY2 returns from the function it stands in: a failure must
// end the test itself. The expression is evaluated once, so a run() passed here starts one
// process.
#define VERIFY_RUN(what, expression)                                                               \
    do {                                                                                           \
        const Run finishedRun = (expression);                                                      \
        QVERIFY2(finishedRun.finished&& finishedRun.exitCode == 0,                                 \
                 qPrintable(describe(what, finishedRun)));                                         \
    } while (false)

// The files that a running process has mapped, from its /proc entry.
QStringList mappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // The path starts at the first slash of a line. Anonymous memory and entries such as
        // [heap] have none and are left out.
        const int slash = line.indexOf('/');
        if (slash >= 0)
            files.append(QString::fromLocal8Bit(line.mid(slash)));
    }
    // A library is usually mapped in several segments, each with a line of its own.
    files.removeDuplicates();
    return files;
}

} // namespace

class tst_InstalledPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after each test function, failed ones included, so a test that returns
    // early leaves no server behind.
    void cleanup();

    void installsHeadersInTheirFolderAndTheVersion();
    void installedServerRunsOnItsRunPath();
    void installedServerServesAnOutOfTreeLibraryToAnOutOfTreeClient();

private:
    QString prefixPath(const char* relative, const QString& name = QString()) const;
    bool startInstalledServer(const Configuration& configuration);

    // Declared before m_server and so destroyed after it: the process is gone before its
    // configuration and log are removed.
    QTemporaryDir m_directory;
    QString m_prefix;
    QString m_projectBuild;
    QProcess m_server;
};

QString tst_InstalledPackage::prefixPath(const char* relative, const QString& name) const
{
    const QString folder = m_prefix + QLatin1Char('/') + QLatin1String(relative);
    // With "bin" and "vorn-server" this gives <prefix>/bin/vorn-server; with "bin" alone,
    // <prefix>/bin.
    return name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
}

// Installing and building the out-of-tree project is what every test below looks at.
void tst_InstalledPackage::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_prefix = m_directory.filePath(QStringLiteral("prefix"));
    m_projectBuild = m_directory.filePath(QStringLiteral("project-build"));
    const QString cmake = QStringLiteral(VORN_CMAKE_COMMAND);

    QStringList install { QStringLiteral("--install"), QStringLiteral(VORN_BUILD_DIR),
                          QStringLiteral("--prefix"), m_prefix };
    // The option is left out when the configuration name is empty, as it would have no value to
    // carry.
    if (!QStringLiteral(VORN_BUILD_CONFIG).isEmpty())
        install << QStringLiteral("--config") << QStringLiteral(VORN_BUILD_CONFIG);
    VERIFY_RUN("cmake --install", run(cmake, install));

    const QString source = QStringLiteral(VORN_SOURCE_DIR);
    // CMAKE_PREFIX_PATH points at the fresh installation, so the project's package search looks
    // there first of all.
    const QStringList configure { QStringLiteral("-S"),
                                  source + QStringLiteral("/tests/install/project"),
                                  QStringLiteral("-B"),
                                  m_projectBuild,
                                  QStringLiteral("-DCMAKE_PREFIX_PATH=") + m_prefix,
                                  QStringLiteral("-DVORN_SAMPLES_DIR=") + source
                                      + QStringLiteral("/samples"),
                                  QStringLiteral("-DCMAKE_BUILD_TYPE=RelWithDebInfo") };
    VERIFY_RUN("configuring the out-of-tree project", run(cmake, configure));
    // Half the processors, but at least two jobs: 16 threads give 8, a single one still gives 2.
    const QStringList build { QStringLiteral("--build"), m_projectBuild,
                              QStringLiteral("--parallel"),
                              QString::number(qMax(2, QThread::idealThreadCount() / 2)) };
    VERIFY_RUN("building the out-of-tree project", run(cmake, build));
}

void tst_InstalledPackage::cleanup()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // Reached when a test ended before stopping the server. The wait matters because QProcess
    // refuses to start again while its old process runs.
    m_server.kill();
    m_server.waitForFinished(10000);
}

void tst_InstalledPackage::installsHeadersInTheirFolderAndTheVersion()
{
    const QString headers = prefixPath(VORN_INSTALL_INCLUDEDIR, QStringLiteral("VornServerSdk"));
    for (const char* header : { "RemoteObject.h", "MethodTags.h", "IRegisteredRemoteObject.h",
                                "VornServerSdkExport.h", "VornServerSdkVersion.h" })
        QVERIFY2(QFileInfo::exists(headers + QLatin1Char('/') + QLatin1String(header)),
                 qPrintable(QStringLiteral("%1 is not installed in %2").arg(header, headers)));

    // Only the parent of VornServerSdk/ is the package's include directory.
    QFile targets(prefixPath(VORN_INSTALL_LIBDIR,
                             QStringLiteral("cmake/VornServerSdk/VornServerSdkTargets.cmake")));
    // The text is matched with both quotes, so a further directory in the list, or the
    // VornServerSdk folder itself, makes the check fail.
    QVERIFY2(targets.open(QIODevice::ReadOnly), qPrintable(targets.fileName()));
    const QByteArray contents = targets.readAll();
    QVERIFY2(contents.contains(
                 "INTERFACE_INCLUDE_DIRECTORIES \"${_IMPORT_PREFIX}/" VORN_INSTALL_INCLUDEDIR "\""),
             contents.constData());

    QFile version(headers + QStringLiteral("/VornServerSdkVersion.h"));
    QVERIFY(version.open(QIODevice::ReadOnly));
    QVERIFY2(version.readAll().contains(
                 "#define VORN_SERVER_SDK_VERSION_STRING \"" VORN_PROJECT_VERSION "\""),
             "VornServerSdkVersion.h does not give the project's version.");
}

void tst_InstalledPackage::installedServerRunsOnItsRunPath()
{
    // Starting at all is the main proof: if the loader missed a library, the program would end
    // with an error before printing anything.
    const Run version = run(prefixPath(VORN_INSTALL_BINDIR, QStringLiteral("vorn-server")),
                            { QStringLiteral("-v") }, 20000);
    VERIFY_RUN("installed vorn-server -v", version);
    QCOMPARE(version.output, QStringLiteral("vorn-server-startup 16593725752d5a3543ac\n"));
}

// On true the server is running and accepts connections; stopping it is left to the test or to
// cleanup(). False means the configuration could not be written or the wait for the port failed.
bool tst_InstalledPackage::startInstalledServer(const Configuration& configuration)
{
    const QString configPath = m_directory.filePath(QStringLiteral("server.conf"));
    if (!writeFile(configPath, configurationText(configuration)))
        return false;
    m_server.setProcessEnvironment(cleanEnvironment());
    // Server output goes straight to the test's own, where it can be read beside a failure.
    m_server.setProcessChannelMode(QProcess::ForwardedChannels);
    m_server.start(prefixPath(VORN_INSTALL_BINDIR, QStringLiteral("vorn-server")),
                   { QStringLiteral("-n"), QStringLiteral("-f"), configPath });
    return waitUntilListening(m_server, configuration.port);
}

void tst_InstalledPackage::installedServerServesAnOutOfTreeLibraryToAnOutOfTreeClient()
{
    Configuration configuration;
    configuration.port = freePort();
    QVERIFY(configuration.port != 0);
    configuration.logFile = m_directory.filePath(QStringLiteral("server.log"));
    // Checked before the start, so a library that was not built is reported by its path and not as
    // a server that fails to listen.
    configuration.remoteObjectsLib = m_projectBuild + QStringLiteral("/libInstalledCalculator.so");
    QVERIFY2(QFileInfo::exists(configuration.remoteObjectsLib),
             qPrintable(configuration.remoteObjectsLib));
    QVERIFY2(startInstalledServer(configuration), "The installed vorn-server does not listen.");

    // /proc lists resolved paths, so symbolic links in the prefix must be resolved here too or
    // nothing would match. The name stops after ".so." to fit whatever version number follows.
    const QString installedLibrary = QFileInfo(prefixPath(VORN_INSTALL_LIBDIR)).canonicalFilePath()
        + QStringLiteral("/libVornServerSdk.so.");
    // Has to happen while the server runs: its /proc entry goes away with the process.
    const QStringList serverFiles = mappedFiles(m_server.processId());
    QVERIFY2(!serverFiles.filter(installedLibrary).isEmpty(),
             qPrintable(QStringLiteral("The server does not use %1*:\n%2")
                            .arg(installedLibrary, serverFiles.join(QLatin1Char('\n')))));

    const QString url = QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(configuration.port);
    const Run client
        = run(m_projectBuild + QStringLiteral("/installed-sample-client"), { url }, 60000);
    VERIFY_RUN("the out-of-tree sample client", client);
    // The two lines are looked for separately, so their order and other output between them do not
    // matter.
    QVERIFY2(client.output.contains(QStringLiteral("add(2, 3) = 5\n"))
                 && client.output.contains(QStringLiteral("valueChanged(42)\n")),
             qPrintable(client.output));

    // Asks the server to stop by itself, unlike the kill() in cleanup(), so that its own exit code
    // can be checked. That code is valid only after the wait.
    m_server.terminate();
    QVERIFY2(m_server.waitForFinished(20000), "The installed vorn-server did not stop.");
    QCOMPARE(m_server.exitCode(), 0);
    // Read after the exit, when the server can add nothing more to the log.
    const QStringList logged = logMessages(configuration.logFile);
    QVERIFY2(logged.contains(QStringLiteral("Added remote object Calculator to repository. Remote "
                                            "object is available at /calculator.")),
             qPrintable(logged.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_InstalledPackage)
#include "tst_installedpackage.moc"
