/*
 * Collects timestamped log lines in memory and queues them as blocks for writing, along with the
 * file's path and size limits. append() queues a block once the threshold is passed, flush() does
 * so on demand, and pendingMutex guards the buffer between them.
 */
#include "FileLogAgent.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QThreadPool>

namespace Vorn {
namespace Server {

thread_local bool FileLogAgent::isWriterThread = false;

FileLogAgent::FileLogAgent(const QString& path, int maxLogFileSizeInBytes,
                           int maxPreviousLogFilesToKeep)
    : path(path)
    , maxLogFileSizeInBytes(maxLogFileSizeInBytes)
    , maxPreviousLogFilesToKeep(maxPreviousLogFilesToKeep)
{
    reservePending();
}

FileLogAgent::~FileLogAgent()
{
    // The rest must be queued before the wait, or waitForDone() could return without it having
    // been written.
    flush();
    logWriterPool().waitForDone();

    {
        // Removal keeps the registry from holding a pointer to a destroyed agent.
        QMutexLocker locker(&fileLogAgentsMutex());
        fileLogAgents().remove(this);
    }

    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        qInstallMessageHandler(nullptr);
        flushAllFileLogAgents();
    } else if (!application) {
        flushAllFileLogAgents();
    }
}

void FileLogAgent::append(const QString& message)
{
    // Resizing to 0 keeps the capacity, unlike clear().
    line.resize(0);
    line += QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    line += QLatin1String(" [");
    line += QString::number(QCoreApplication::applicationPid());
    line += QLatin1String("]: ");
    line += message;
    line += QLatin1Char('\n');

    // The line is formatted before locking, which keeps the lock short.
    QMutexLocker locker(&pendingMutex);
    pending += line;
    if (pending.size() > flushThresholdInCharacters)
        flushLocked();
}

void FileLogAgent::flush()
{
    QMutexLocker locker(&pendingMutex);
    flushLocked();
}

bool FileLogAgent::hasPending()
{
    QMutexLocker locker(&pendingMutex);
    return !pending.isEmpty();
}

// The caller must hold pendingMutex.
void FileLogAgent::flushLocked()
{
    queueLogText({ path, pending, maxLogFileSizeInBytes, maxPreviousLogFilesToKeep });
    // The queued request received the old text, so the buffer starts again as a new string with
    // its capacity reserved anew.
    pending = QString();
    reservePending();
}

void FileLogAgent::reservePending()
{
    pending.reserve(qMax(flushThresholdInCharacters + 1, pending.size() + 1));
}

} // namespace Server
} // namespace Vorn
