#pragma once

#include "FreePort.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>

// Runs a real vorn-server process on a configuration written into a temporary directory, with
// file logging at the Debug level so that the test can read every line the server logged.
namespace ServerProcess {

inline QString executable()
{
    return QStringLiteral(VORN_SERVER_EXECUTABLE);
}

inline QString sampleObjectsLibrary()
{
    return QStringLiteral(VORN_SAMPLE_OBJECTS_LIBRARY);
}

// A port that was free a moment ago. The server binds with SO_REUSEPORT and retries, so a port
// released just now is fine.
inline quint16 freePort()
{
    return freeLoopbackPort();
}

struct Configuration
{
    quint16 port = 0;
    QString logFile;
    QString pidFile;
    QString remoteObjectsLib = sampleObjectsLibrary();
    // Extra lines for the listener group.
    QStringList listenerLines;
};

inline QByteArray configurationText(const Configuration& configuration)
{
    QByteArray text = "[Common]\n";
    text += "logTo = " + configuration.logFile.toUtf8() + "\n";
    text += "logLevel = Debug\n";
    text += "remoteObjectsLib = " + configuration.remoteObjectsLib.toUtf8() + "\n";
    if (!configuration.pidFile.isEmpty())
        text += "pidFile = " + configuration.pidFile.toUtf8() + "\n";
    text += "\n[Listener.test]\naddress = 127.0.0.1\n";
    text += "port = " + QByteArray::number(configuration.port) + "\n";
    for (const QString& line : configuration.listenerLines)
        text += line.toUtf8() + "\n";
    return text;
}

inline bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(contents) == contents.size();
}

// The messages of a log file, without the time and process id in front of each.
inline QStringList logMessages(const QString& logFile)
{
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression prefix(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[\\d+\\]: "));
    QStringList messages;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.isEmpty())
            continue;
        line.remove(prefix);
        messages.append(line);
    }
    return messages;
}

// Runs openssl with the arguments; false (with its output as a warning) when it fails.
inline bool runOpenssl(const QStringList& arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit
        && openssl.exitCode() == 0)
        return true;
    qWarning("openssl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
             openssl.readAll().constData());
    return false;
}

// A self-signed certificate for localhost and its RSA key, both PEM.
inline bool generateCertificate(const QString& certificatePath, const QString& keyPath)
{
    return runOpenssl({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                        "-days", "1", "-keyout", keyPath, "-out", certificatePath });
}

inline bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

inline bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// A zombie still answers kill(pid, 0), so the state in /proc decides.
inline bool daemonRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray contents = stat.readAll();
    const int afterName = contents.lastIndexOf(')');
    return afterName > 0 && contents.mid(afterName + 2, 1) != "Z";
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The running vorn-server processes whose command line names the configuration file.
inline QList<qint64> serversOnConfiguration(const QString& configPath)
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
inline StarterResult runStarter(const QString& configPath,
                                const QString& umask = QStringLiteral("022"))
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

inline int fileMode(const QString& path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// The folder, configuration and processes of one test; init() and cleanup() of a test class call
// setUpScene() and tearDownScene().
class Scene
{
protected:
    bool setUpScene()
    {
        m_directory = std::make_unique<QTemporaryDir>();
        if (!m_directory->isValid())
            return false;
        m_configuration = Configuration();
        m_configuration.port = freePort();
        m_configuration.logFile = m_directory->filePath(QStringLiteral("server.log"));
        m_configPath = m_directory->filePath(QStringLiteral("server.conf"));
        m_daemonPid = 0;
        return m_configuration.port != 0;
    }

    void tearDownScene()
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

    // Writes the configuration and starts vorn-server -n on it.
    // A descriptor limit above 0 lowers both the soft and the hard open-file limit of the
    // server, which raises its soft limit to the hard one at start.
    bool startInForeground(const Configuration& configuration, int descriptorLimit = 0)
    {
        if (!writeFile(m_configPath, configurationText(configuration)))
            return false;
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        if (descriptorLimit > 0)
            m_server->start(
                QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"),
                  QStringLiteral("ulimit -n %1 && exec \"$0\" -n -f \"$1\"").arg(descriptorLimit),
                  executable(), m_configPath });
        else
            m_server->start(executable(),
                            { QStringLiteral("-n"), QStringLiteral("-f"), m_configPath });
        return m_server->waitForStarted(10000);
    }

    // Listening alone is not enough: the server object learns of its started worker a moment
    // later, and a signal before that is taken as one that arrived during the start. The file
    // log shows the moment within its flush interval.
    bool waitUntilListening(quint16 port)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 20000) {
            if (acceptsConnections(port)
                && logMessages(m_configuration.logFile)
                       .contains(QStringLiteral("Started all server workers.")))
                return true;
            if (m_server && m_server->state() == QProcess::NotRunning)
                return false;
            QTest::qWait(50);
        }
        return false;
    }

    // Stops every daemon started on m_configPath; true once they are gone.
    bool stopDaemons()
    {
        for (const qint64 pid : serversOnConfiguration(m_configPath))
            ::kill(pid_t(pid), SIGTERM);
        return QTest::qWaitFor([this] { return serversOnConfiguration(m_configPath).isEmpty(); },
                               20000);
    }

    std::unique_ptr<QTemporaryDir> m_directory;
    std::unique_ptr<QProcess> m_server;
    Configuration m_configuration;
    QString m_configPath;
    qint64 m_daemonPid = 0;
};

} // namespace ServerProcess
