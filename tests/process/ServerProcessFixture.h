#pragma once

#include <QByteArray>
#include <QDir>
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

#include <signal.h>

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
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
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

} // namespace ServerProcess
