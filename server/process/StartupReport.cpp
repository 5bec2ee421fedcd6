/*
 * Carries the outcome of a start from a daemon to the process that launched it, over a pipe. The
 * daemon sends either the one success byte or the text of a fatal message and closes its end; the
 * launcher collects that and turns it into its exit status. The write descriptor and the started
 * flag are atomics shared between threads, while the pid file path has its own mutex. Whoever
 * exchanges the descriptor for -1 owns it, so it is reported on and closed once.
 */
#include "StartupReport.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

namespace Vorn::Server {

namespace {

std::atomic<int> reportDescriptor { -1 };
std::atomic<bool> startSucceeded { false };

// Guarded by pidFileMutex(). Plain bytes, so that an exit path needs no Qt object.
std::mutex& pidFileMutex()
{
    // Never deleted, so a thread that logs a fatal message during static destruction still finds
    // the mutex and the path alive.
    static auto* mutex = new std::mutex;
    return *mutex;
}

QByteArray& ownPidFile()
{
    static auto* path = new QByteArray;
    return *path;
}

void writeAll(int descriptor, const QByteArray& bytes)
{
    // A pipe may take fewer bytes than offered: if 4 of 10 are accepted, the next round sends 6
    // from offset 4. An error other than EINTR drops the rest silently.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t result
            = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return;
        written += result;
    }
}

// The pid file's content: the decimal process id and nothing else.
bool namesThisProcess(const char* path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly))
        return false;
    // The match is exact: for process 1234, a file holding "12345" does not count.
    return file.read(64) == QByteArray::number(qint64(::getpid()));
}

} // namespace

void setStartReportDescriptor(int descriptor)
{
    const int previous = reportDescriptor.exchange(descriptor);
    // Setting the same descriptor again must not close it.
    if (previous >= 0 && previous != descriptor)
        ::close(previous);
}

int startReportDescriptor()
{
    return reportDescriptor.load();
}

void exitWithStartReport(int reportReadEnd, pid_t child)
{
    // The success mark ends the wait at once: a process that the daemon forks may keep a copy of
    // the pipe open. A reason is followed by the daemon's exit, which closes the pipe.
    QByteArray report;
    char block[4096];
    while (report != QByteArray(1, startSucceededMark)) {
        const ssize_t count = ::read(reportReadEnd, block, sizeof block);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        report.append(block, int(count));
    }
    ::close(reportReadEnd);
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) { }

    if (report == QByteArray(1, startSucceededMark))
        std::exit(0);
    if (report.isEmpty())
        report = "Failed to start service. The service ended before it had started.";
    writeAll(STDERR_FILENO, report + '\n');
    std::exit(1);
}

void reportStartSucceeded()
{
    startSucceeded = true;
    const int descriptor = reportDescriptor.exchange(-1);
    if (descriptor < 0)
        return;
    writeAll(descriptor, QByteArray(1, startSucceededMark));
    ::close(descriptor);
}

void reportFatalMessage(const QString& message)
{
    if (!startSucceeded) {
        const QByteArray text = message.toUtf8();
        writeAll(STDERR_FILENO, text + '\n');
        const int descriptor = reportDescriptor.exchange(-1);
        if (descriptor >= 0) {
            writeAll(descriptor, text);
            ::close(descriptor);
        }
    }
    removeOwnPidFile();
}

void setOwnPidFile(const QString& path)
{
    const std::lock_guard<std::mutex> locker(pidFileMutex());
    ownPidFile() = QFile::encodeName(path);
}

void removeOwnPidFile()
{
    const std::lock_guard<std::mutex> locker(pidFileMutex());
    QByteArray& path = ownPidFile();
    if (path.isEmpty())
        return;
    if (namesThisProcess(path.constData()))
        ::unlink(path.constData());
    // With the path cleared, later calls return early until setOwnPidFile() sets a new one.
    path.clear();
}

} // namespace Vorn::Server
