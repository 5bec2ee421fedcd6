#include "DaemonStart.h"

#include "StartupReport.h"

#include <QByteArray>
#include <QChar>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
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

// A line names the pid file when, simplified, it is pidFile followed by "=" and the path. Comment
// lines never do, nor does "pidFile=" inside another key's value: the file is created (as root)
// before the full parse could object.
QString pidFileOfLine(const QString& rawLine)
{
    static const QString key = QStringLiteral("pidFile");
    QString line = rawLine.simplified();
    if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))
        || !line.startsWith(key))
        return QString();
    line = line.mid(key.size()).simplified();
    if (!line.startsWith(QLatin1Char('=')))
        return QString();
    return line.mid(1).simplified();
}

// Returns in the child. The starting process waits for the daemon's report on reportReadEnd;
// the intermediate child (reportReadEnd -1) ends at once.
void forkOrFail(int reportReadEnd)
{
    closelog();
    const pid_t pid = fork();
    if (pid < 0)
        fatal(QStringLiteral("Failed to run as a daemon. Fork failed."));
    if (pid == 0) {
        if (reportReadEnd >= 0)
            ::close(reportReadEnd);
        return;
    }
    if (reportReadEnd >= 0) {
        setStartReportDescriptor(-1);
        exitWithStartReport(reportReadEnd, pid);
    }
    exit(0);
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
    setOwnPidFile(pidFilePath);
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
    QString path;
    int lineStart = 0;
    for (int newline = configText.indexOf(QLatin1Char('\n')); newline >= 0 && path.isEmpty();
         newline = configText.indexOf(QLatin1Char('\n'), lineStart)) {
        path = pidFileOfLine(configText.mid(lineStart, newline - lineStart));
        lineStart = newline + 1;
    }
    // The first pass sees only lines that end with a newline; the same rule applies to the last.
    if (path.isEmpty())
        path = pidFileOfLine(configText.mid(lineStart));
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

    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0)
        fatal(QStringLiteral("Failed to run as a daemon. Failed to create the start report pipe."));
    setStartReportDescriptor(reportPipe[1]);

    forkOrFail(reportPipe[0]);
    setsid();
    forkOrFail(-1);

    if (chdir("/") != 0)
        fatal(QStringLiteral("Failed to change working directory to /"));

    // The report pipe stays open: it carries the outcome of the start to the starting process.
    // It moves above the standard streams first, which must become descriptors 0 to 2.
    int reportWriteEnd = reportPipe[1];
    if (reportWriteEnd <= STDERR_FILENO) {
        reportWriteEnd = fcntl(reportWriteEnd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        setStartReportDescriptor(reportWriteEnd);
    }
    const rlim_t descriptorCount = limit.rlim_max == RLIM_INFINITY ? 1024 : limit.rlim_max;
    closelog();
    for (rlim_t fd = 0; fd < descriptorCount; ++fd) {
        if (int(fd) != reportWriteEnd)
            close(int(fd));
    }

    redirectStandardStreamsToDevNull();

    if (!pidFilePath.isEmpty())
        writePidFile(pidFilePath);
}

} // namespace Vorn::Server
