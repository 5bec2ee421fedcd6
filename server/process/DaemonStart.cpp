#include "DaemonStart.h"

#include <QByteArray>
#include <QChar>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

namespace Vorn::Server {

namespace {

std::atomic<bool> daemonStarted { false };

[[noreturn]] void fatal(const QString& message)
{
    qFatal("%s", qUtf8Printable(message));
    // qFatal never returns through the installed handlers; this keeps the compiler informed.
    std::abort();
}

QString stripOneQuote(QString path)
{
    if (path.startsWith(QLatin1Char('"')) || path.startsWith(QLatin1Char('\'')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('"')) || path.endsWith(QLatin1Char('\'')))
        path.chop(1);
    return path;
}

QString findPidFileLine(const QString& configText)
{
    const QString key = QStringLiteral("pidFile");
    int lineStart = 0;
    for (int newline = configText.indexOf(QLatin1Char('\n')); newline >= 0;
         newline = configText.indexOf(QLatin1Char('\n'), lineStart)) {
        QString line = configText.mid(lineStart, newline - lineStart).simplified();
        lineStart = newline + 1;
        if (!line.startsWith(key))
            continue;
        line = line.mid(key.size()).simplified();
        if (!line.startsWith(QLatin1Char('=')))
            continue;
        return line.mid(1).simplified();
    }
    return QString();
}

QString findPidFileAnywhere(const QString& configText)
{
    const QString keyWithEquals = QStringLiteral("pidFile=");
    const int keyAt = configText.indexOf(keyWithEquals);
    if (keyAt < 0)
        return QString();
    const int valueAt = keyAt + keyWithEquals.size();
    if (valueAt >= configText.size())
        return QString();

    const QChar first = configText.at(valueAt);
    if (first == QLatin1Char('"') || first == QLatin1Char('\'')) {
        int end = valueAt + 1;
        while (end < configText.size() && configText.at(end) != QLatin1Char('"')
               && configText.at(end) != QLatin1Char('\''))
            ++end;
        return configText.mid(valueAt + 1, end - valueAt - 1);
    }
    int end = valueAt;
    while (end < configText.size() && !configText.at(end).isSpace())
        ++end;
    return configText.mid(valueAt, end - valueAt);
}

pid_t forkOrFail()
{
    closelog();
    const pid_t pid = fork();
    if (pid < 0)
        fatal(QStringLiteral("Failed to run as a daemon. Fork failed."));
    if (pid > 0)
        exit(0);
    return pid;
}

void redirectStandardStreamsToDevNull()
{
    const int input = open("/dev/null", O_RDWR);
    const int output = dup(0);
    const int error = dup(0);
    if (input != 0)
        fatal(QStringLiteral("Failed to redirect standard input to /dev/null."));
    if (output != 1)
        fatal(QStringLiteral("Failed to redirect standard output to /dev/null."));
    if (error != 2)
        fatal(QStringLiteral("Failed to redirect standard error to /dev/null."));
}

void writePidFile(const QString& pidFilePath)
{
    const QByteArray path = pidFilePath.toLocal8Bit();
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fatal(QStringLiteral("Failed to open pid file %1.").arg(pidFilePath));

    const QByteArray digits = QByteArray::number(qint64(getpid()));
    qsizetype written = 0;
    while (written < digits.size()) {
        const ssize_t result = write(fd, digits.constData() + written, digits.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        // A write that makes no progress would never end; a pid file that cannot be written is
        // as unusable as one that cannot be opened.
        if (result <= 0) {
            close(fd);
            fatal(QStringLiteral("Failed to write pid file %1.").arg(pidFilePath));
        }
        written += result;
    }
    fsync(fd);
    close(fd);
    chmod(path.constData(), 0644);
}

} // namespace

QString readConfigFileText(const QString& configFilePath)
{
    const int fd = open(configFilePath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fatal(QStringLiteral("Failed to open configuration file %1.").arg(configFilePath));

    // The bytes are decoded once at the end, so that a character split across two blocks
    // survives.
    QByteArray bytes;
    char block[4096];
    for (;;) {
        const ssize_t count = read(fd, block, sizeof block);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            break;
        }
        bytes.append(block, int(count));
    }
    close(fd);
    return QString::fromUtf8(bytes);
}

QString findPidFilePath(const QString& configText)
{
    QString path = findPidFileLine(configText);
    if (path.isEmpty())
        path = findPidFileAnywhere(configText);
    if (path.isEmpty())
        return QString();
    return stripOneQuote(path);
}

QString readPidFilePath(const QString& configFilePath)
{
    return findPidFilePath(readConfigFileText(configFilePath));
}

void startDaemon(const QString& pidFilePath)
{
    qWarning("%s",
             qUtf8Printable(
                 QStringLiteral("Making Vorn Server run as a service. Service pid file is %1.")
                     .arg(pidFilePath)));
    if (daemonStarted.exchange(true))
        fatal(QStringLiteral("Failed to start service. Service is already running."));

    umask(0);

    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        fatal(QStringLiteral("Failed to close open file descriptors."));

    forkOrFail();
    setsid();
    forkOrFail();

    if (chdir("/") != 0)
        fatal(QStringLiteral("Failed to change working directory to /"));

    const rlim_t descriptorCount = limit.rlim_max == RLIM_INFINITY ? 1024 : limit.rlim_max;
    closelog();
    for (rlim_t fd = 0; fd < descriptorCount; ++fd)
        close(int(fd));

    redirectStandardStreamsToDevNull();

    if (!pidFilePath.isEmpty())
        writePidFile(pidFilePath);
}

} // namespace Vorn::Server
