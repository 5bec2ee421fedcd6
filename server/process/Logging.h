#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QThreadStorage>
#include <QtGlobal>

#include <atomic>

class QThreadPool;

namespace Vorn {
namespace Server {

class FileLogAgent;
struct CommonConfig;

// Level numbers of the server program, compared against the thresholds.
enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Critical = 40, Fatal = 50 };

// The level number of a level name ("Debug" ... "Fatal", any case), or -1 for another name.
int logLevelNumber(const QString& levelName);

// Keeps the file-creation mask the process started with; the daemon start sets it to 0, and log
// files are created with 0644 less that first mask. The program entry calls it before anything.
void recordInitialUmask();
// The mode new log files are created with.
unsigned int logFileCreationMode();

// Lowest level number that syslogMessageHandler writes. Set only under logHandlerMutex().
extern std::atomic<int> logThreshold;
// Held while a handler is installed together with its threshold.
QMutex& logHandlerMutex();

// Under logHandlerMutex(): set logThreshold and install syslogMessageHandler. The program entry
// calls installSyslogMessageHandler(30) before anything can log.
void installSyslogMessageHandler(int threshold);

// Under logHandlerMutex(), installs what the configuration's Common group selects: logTo "syslog"
// (any case) keeps the system log with the threshold of logLevel, "disabled" (any case) writes
// nothing, anything else is the path of the log file written with the filter of logLevel.
void installConfiguredLogging(const QString& logTo, const QString& logLevel,
                              qint32 maxLogFileSizeInBytes, qint32 maxPreviousLogFilesToKeep);
// The same with logTo, logLevel, maxLogFileSizeInBytes and maxPreviousLogFilesToKeep of common.
void installConfiguredLogging(const CommonConfig& common);

void syslogMessageHandler(QtMsgType type, const QMessageLogContext& context,
                          const QString& message);

// Where syslogMessageHandler hands its output; the default calls syslog(priority, "%s", text).
using SyslogWriter = void (*)(int priority, const char* text);
// Returns the previous writer. For tests, to observe the handler without the system log.
SyslogWriter setSyslogWriter(SyslogWriter writer);

void fileMessageHandlerDebug(QtMsgType type, const QMessageLogContext& context,
                             const QString& message);
void fileMessageHandlerInfo(QtMsgType type, const QMessageLogContext& context,
                            const QString& message);
void fileMessageHandlerWarning(QtMsgType type, const QMessageLogContext& context,
                               const QString& message);
void fileMessageHandlerCritical(QtMsgType type, const QMessageLogContext& context,
                                const QString& message);
void fileMessageHandlerFatal(QtMsgType type, const QMessageLogContext& context,
                             const QString& message);

// Appends one line to the calling thread's buffer; a fatal message writes out every thread's
// buffer and ends the process with status 255.
void fileMessageHandler(QtMsgType type, const QString& message);

// Sets the file settings that agents created from now on copy.
void setFileLogSettings(const QString& path, qint32 maxLogFileSizeInBytes,
                        qint32 maxPreviousLogFilesToKeep);

// Every live agent; guarded by fileLogAgentsMutex(), also for every walk over it.
QSet<FileLogAgent*>& fileLogAgents();
QMutex& fileLogAgentsMutex();

// Hands every thread's pending lines to the writer and waits until the writer has written them.
void flushAllFileLogAgents();

// The writer's task: appends text to the file at path, rotates it to "<path>.old.<ms>" once it is
// larger than maxLogFileSizeInBytes and deletes the oldest rotated file beyond
// maxPreviousLogFilesToKeep.
void writeAndRotateLogFile(const QString& path, const QString& text, int maxLogFileSizeInBytes,
                           int maxPreviousLogFilesToKeep);

// Text for the writer, with the settings of the agent that collected it.
struct QueuedLogText
{
    QString path;
    QString text;
    int maxLogFileSizeInBytes = 0;
    int maxPreviousLogFilesToKeep = 0;
};

// Hands text to the writer. Text queued while the writer is busy is written together with what
// else has been queued by then, so that a burst of lines costs one write and one fsync rather than
// one each. Texts keep their order, and the lines of one hand-over stay together.
void queueLogText(QueuedLogText text);

// Every file log agent's pending lines are handed to the writer at least this often, so that no
// line waits for its thread's buffer to fill (warning and above are handed over at once).
constexpr int periodicFileLogFlushIntervalInMs = 500;
// Runs while the file log is installed; installConfiguredLogging starts and stops it.
void startPeriodicFileLogFlush();
void stopPeriodicFileLogFlush();

// The one-thread pool that runs every writer task, in submission order.
QThreadPool& logWriterPool();
QThreadStorage<FileLogAgent*>& fileLogAgentStorage();

} // namespace Server
} // namespace Vorn
