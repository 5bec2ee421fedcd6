#include "Logging.h"

#include "CommonConfig.h"
#include "FileLogAgent.h"
#include "StartupReport.h"
#include "UnixSignalListener.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace Vorn {
namespace Server {

std::atomic<int> logThreshold { int(LogLevel::Warning) };

namespace {

// The writer gives up on a text after these many attempts, so that a file that can never be
// written does not stall every flush that waits for the writer.
constexpr int maxWriteAttempts = 100;
// What the writer keeps of the texts it gave up on, to write ahead of the next one.
constexpr int maxUnwrittenLogBytes = 4 * 1024 * 1024;
constexpr int writeRetryDelayInMs = 10;
constexpr int maxRotationAttempts = 1000;
constexpr int rotationRetryDelayInMs = 1;
constexpr int maxDeletionAttempts = 100;
constexpr int deletionRetryDelayInMs = 10;
constexpr int maxFsyncCalls = 10;

const QLatin1String rotatedFileMarker(".old.");

struct FileLogSettings
{
    QString path;
    qint32 maxLogFileSizeInBytes = 0;
    qint32 maxPreviousLogFilesToKeep = 0;
};

// Guarded by fileLogAgentsMutex(), which agents hold while they copy it.
FileLogSettings& fileLogSettings()
{
    static auto* settings = new FileLogSettings;
    return *settings;
}

std::atomic<mode_t> initialUmask { 022 };

// Opens the log file for appending, creating it with logFileCreationMode().
bool openLogFile(QFile& file, const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC,
                                  mode_t(logFileCreationMode()));
    if (descriptor < 0)
        return false;
    if (file.open(descriptor, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                  QFileDevice::AutoCloseHandle))
        return true;
    ::close(descriptor);
    return false;
}

void writeToSyslog(int priority, const char* text)
{
    syslog(priority, "%s", text);
}

std::atomic<SyslogWriter> syslogWriter { &writeToSyslog };

// Every handler ends the process this way on a fatal message, after writing it where it writes.
[[noreturn]] void exitOnFatalMessage(const QString& message)
{
    reportFatalMessage(message);
    exit(-1);
}

int levelNumberOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return int(LogLevel::Debug);
    case QtInfoMsg:
        return int(LogLevel::Info);
    case QtWarningMsg:
        return int(LogLevel::Warning);
    case QtCriticalMsg:
        return int(LogLevel::Critical);
    default:
        return int(LogLevel::Fatal);
    }
}

// The one filter of every handler: a message is written from the threshold's level up, and a
// fatal one always.
bool reachesThreshold(QtMsgType type, int threshold)
{
    return type == QtFatalMsg || levelNumberOf(type) >= threshold;
}

void writeToFileFromLevel(LogLevel threshold, QtMsgType type, const QString& message)
{
    if (reachesThreshold(type, int(threshold)))
        fileMessageHandler(type, message);
}

void disabledMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg)
        exitOnFatalMessage(message);
}

QtMessageHandler fileMessageHandlerForLevel(int levelNumber)
{
    switch (levelNumber) {
    case int(LogLevel::Debug):
        return fileMessageHandlerDebug;
    case int(LogLevel::Info):
        return fileMessageHandlerInfo;
    case int(LogLevel::Critical):
        return fileMessageHandlerCritical;
    case int(LogLevel::Fatal):
        return fileMessageHandlerFatal;
    default:
        return fileMessageHandlerWarning;
    }
}

FileLogAgent* currentFileLogAgent()
{
    QThreadStorage<FileLogAgent*>& storage = fileLogAgentStorage();
    if (storage.hasLocalData())
        return storage.localData();

    FileLogAgent* agent = nullptr;
    {
        QMutexLocker locker(&fileLogAgentsMutex());
        const FileLogSettings& settings = fileLogSettings();
        agent = new FileLogAgent(settings.path, settings.maxLogFileSizeInBytes,
                                 settings.maxPreviousLogFilesToKeep);
        fileLogAgents().insert(agent);
    }
    storage.setLocalData(agent);
    return agent;
}

void syncToDisk(int descriptor)
{
    for (int call = 0; call < maxFsyncCalls; ++call) {
        if (::fsync(descriptor) == 0 || errno != EIO)
            return;
    }
}

// Removes from the front of `remaining` what it wrote; false when the writer gave up with bytes
// left.
bool appendToLogFile(const QString& path, QByteArray& remaining)
{
    for (int attempt = 0; attempt < maxWriteAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(writeRetryDelayInMs);
        QFile file;
        if (openLogFile(file, path)) {
            const qint64 written = file.write(remaining);
            file.flush();
            file.flush();
            syncToDisk(file.handle());
            if (written > 0)
                remaining.remove(0, int(written));
            file.close();
        }
        if (remaining.isEmpty())
            return true;
    }
    return false;
}

// Returns true when the file was rotated.
bool rotateLogFile(const QString& path, int maxLogFileSizeInBytes)
{
    for (int attempt = 0; attempt < maxRotationAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(rotationRetryDelayInMs);
        QFile file;
        if (!openLogFile(file, path))
            continue;
        const qint64 size = file.size();
        file.close();
        if (size <= maxLogFileSizeInBytes)
            return false;
        const QString rotatedPath
            = path + rotatedFileMarker + QString::number(QDateTime::currentMSecsSinceEpoch());
        if (QFile::rename(path, rotatedPath))
            return true;
    }
    return false;
}

// Exactly path + ".old." + decimal digits: the rotated files of another log in the same folder
// (whose name merely begins with this one's) are never counted or deleted.
bool isRotatedFileOf(const QString& path, const QString& candidate)
{
    const QString prefix = path + rotatedFileMarker;
    if (!candidate.startsWith(prefix, Qt::CaseSensitive))
        return false;
    const QStringRef digits = candidate.midRef(prefix.size());
    if (digits.isEmpty())
        return false;
    for (const QChar character : digits) {
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return false;
    }
    bool isNumber = false;
    digits.toLongLong(&isNumber, 10);
    return isNumber;
}

void pruneRotatedLogFiles(const QString& path, int maxPreviousLogFilesToKeep)
{
    const QFileInfo logFile(path);
    const QDir directory = logFile.dir();
    const QFileInfoList entries
        = directory.entryInfoList({ QStringLiteral("*.old.*") }, QDir::Files, QDir::Unsorted);
    // The listing spells a path without a folder as "./name"; compare in the listing's spelling
    // so that such a log's rotated files are found too.
    const QString listedPath = directory.filePath(logFile.fileName());

    QStringList rotatedFiles;
    for (const QFileInfo& entry : entries) {
        if (isRotatedFileOf(listedPath, entry.filePath()))
            rotatedFiles.append(entry.filePath());
    }
    if (rotatedFiles.size() <= maxPreviousLogFilesToKeep)
        return;

    const QString oldest = *std::min_element(rotatedFiles.cbegin(), rotatedFiles.cend());
    for (int attempt = 0; attempt < maxDeletionAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(deletionRetryDelayInMs);
        if (QFile::remove(oldest) || !QFile::exists(oldest))
            return;
    }
}

// Writer threads are started by whichever thread flushes; they must not take the signals meant
// for the signal listener's descriptor, whatever mask that thread had.
void prepareWriterThread()
{
    blockAllSignalsInThread();
    FileLogAgent::isWriterThread = true;
}

// Texts handed over and not yet taken by the writer, and whether a writer task is queued or
// running; a task takes texts until none is left.
struct LogTextQueue
{
    QMutex mutex;
    QList<QueuedLogText> texts;
    bool writerScheduled = false;
};

LogTextQueue& logTextQueue()
{
    static auto* queue = new LogTextQueue;
    return *queue;
}

void writeQueuedLogTexts()
{
    prepareWriterThread();
    LogTextQueue& queue = logTextQueue();
    for (;;) {
        QList<QueuedLogText> texts;
        {
            QMutexLocker locker(&queue.mutex);
            if (queue.texts.isEmpty()) {
                queue.writerScheduled = false;
                return;
            }
            texts.swap(queue.texts);
        }
        for (const QueuedLogText& text : qAsConst(texts))
            writeAndRotateLogFile(text.path, text.text, text.maxLogFileSizeInBytes,
                                  text.maxPreviousLogFilesToKeep);
    }
}

bool haveSameFile(const QueuedLogText& first, const QueuedLogText& second)
{
    return first.path == second.path && first.maxLogFileSizeInBytes == second.maxLogFileSizeInBytes
        && first.maxPreviousLogFilesToKeep == second.maxPreviousLogFilesToKeep;
}

// Hands every agent's pending lines to the writer at a fixed interval until stopped.
class PeriodicFileLogFlush
{
public:
    void start()
    {
        QMutexLocker locker(&mutex);
        if (thread)
            return;
        stopRequested = false;
        thread.reset(QThread::create([this] { run(); }));
        thread->start();
    }

    void stop()
    {
        QScopedPointer<QThread> running;
        {
            QMutexLocker locker(&mutex);
            if (!thread)
                return;
            stopRequested = true;
            wakeUp.wakeAll();
            running.swap(thread);
        }
        running->wait();
    }

private:
    void run()
    {
        blockAllSignalsInThread();
        QMutexLocker locker(&mutex);
        while (!stopRequested) {
            wakeUp.wait(&mutex, periodicFileLogFlushIntervalInMs);
            if (stopRequested)
                return;
            locker.unlock();
            flushPendingFileLogAgents();
            locker.relock();
        }
    }

    static void flushPendingFileLogAgents()
    {
        QMutexLocker locker(&fileLogAgentsMutex());
        for (FileLogAgent* agent : qAsConst(fileLogAgents())) {
            if (agent->hasPending())
                agent->flush();
        }
    }

    QMutex mutex;
    QWaitCondition wakeUp;
    bool stopRequested = false;
    QScopedPointer<QThread> thread;
};

PeriodicFileLogFlush& periodicFileLogFlush()
{
    static auto* flush = new PeriodicFileLogFlush;
    return *flush;
}

} // namespace

void queueLogText(QueuedLogText text)
{
    LogTextQueue& queue = logTextQueue();
    QMutexLocker locker(&queue.mutex);
    if (!text.text.isEmpty()) {
        if (!queue.texts.isEmpty() && haveSameFile(queue.texts.last(), text))
            queue.texts.last().text += text.text;
        else
            queue.texts.append(std::move(text));
    }
    if (queue.writerScheduled)
        return;
    queue.writerScheduled = true;
    logWriterPool().start(&writeQueuedLogTexts);
}

void startPeriodicFileLogFlush()
{
    periodicFileLogFlush().start();
}

void stopPeriodicFileLogFlush()
{
    periodicFileLogFlush().stop();
}

void recordInitialUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    initialUmask = mask;
}

unsigned int logFileCreationMode()
{
    return 0644 & ~initialUmask.load();
}

int logLevelNumber(const QString& levelName)
{
    static const struct
    {
        QLatin1String name;
        LogLevel level;
    } levels[] = {
        { QLatin1String("Debug"), LogLevel::Debug },
        { QLatin1String("Info"), LogLevel::Info },
        { QLatin1String("Warning"), LogLevel::Warning },
        { QLatin1String("Critical"), LogLevel::Critical },
        { QLatin1String("Fatal"), LogLevel::Fatal },
    };
    for (const auto& entry : levels) {
        if (levelName.compare(entry.name, Qt::CaseInsensitive) == 0)
            return int(entry.level);
    }
    return -1;
}

QMutex& logHandlerMutex()
{
    static auto* mutex = new QMutex;
    return *mutex;
}

void installSyslogMessageHandler(int threshold)
{
    QMutexLocker locker(&logHandlerMutex());
    logThreshold = threshold;
    qInstallMessageHandler(syslogMessageHandler);
}

void installConfiguredLogging(const QString& logTo, const QString& logLevel,
                              qint32 maxLogFileSizeInBytes, qint32 maxPreviousLogFilesToKeep)
{
    QMutexLocker locker(&logHandlerMutex());
    int levelNumber = logLevelNumber(logLevel);
    if (levelNumber < 0)
        levelNumber = int(LogLevel::Warning);

    if (logTo.compare(QLatin1String("syslog"), Qt::CaseInsensitive) == 0) {
        stopPeriodicFileLogFlush();
        logThreshold = levelNumber;
        qInstallMessageHandler(syslogMessageHandler);
        return;
    }
    if (logTo.compare(QLatin1String("disabled"), Qt::CaseInsensitive) == 0) {
        stopPeriodicFileLogFlush();
        qInstallMessageHandler(disabledMessageHandler);
        return;
    }
    setFileLogSettings(logTo, maxLogFileSizeInBytes, maxPreviousLogFilesToKeep);
    // The file exists from the start on, with its mode, whether or not anything is logged yet.
    QFile file;
    openLogFile(file, logTo);
    file.close();
    qInstallMessageHandler(fileMessageHandlerForLevel(levelNumber));
    startPeriodicFileLogFlush();
}

void installConfiguredLogging(const CommonConfig& common)
{
    installConfiguredLogging(common.logTo, common.logLevel, common.maxLogFileSizeInBytes,
                             common.maxPreviousLogFilesToKeep);
}

SyslogWriter setSyslogWriter(SyslogWriter writer)
{
    return syslogWriter.exchange(writer ? writer : &writeToSyslog);
}

void syslogMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (!reachesThreshold(type, logThreshold.load()))
        return;
    int priority = LOG_ALERT;
    switch (type) {
    case QtDebugMsg:
        priority = LOG_DEBUG;
        break;
    case QtInfoMsg:
        priority = LOG_INFO;
        break;
    case QtWarningMsg:
        priority = LOG_WARNING;
        break;
    case QtCriticalMsg:
        priority = LOG_CRIT;
        break;
    case QtFatalMsg:
        break;
    }
    syslogWriter.load()(priority, message.toUtf8().constData());
    if (type == QtFatalMsg)
        exitOnFatalMessage(message);
}

// A file handler per threshold, as a message handler carries no state of its own.
void fileMessageHandlerDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    writeToFileFromLevel(LogLevel::Debug, type, message);
}

void fileMessageHandlerInfo(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    writeToFileFromLevel(LogLevel::Info, type, message);
}

void fileMessageHandlerWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    writeToFileFromLevel(LogLevel::Warning, type, message);
}

void fileMessageHandlerCritical(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    writeToFileFromLevel(LogLevel::Critical, type, message);
}

void fileMessageHandlerFatal(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    writeToFileFromLevel(LogLevel::Fatal, type, message);
}

void fileMessageHandler(QtMsgType type, const QString& message)
{
    if (FileLogAgent::isWriterThread) {
        if (type == QtFatalMsg)
            exitOnFatalMessage(message);
        return;
    }
    FileLogAgent* const agent = currentFileLogAgent();
    agent->append(message);
    // What an operator needs after a crash or a kill must already be in the file.
    if (type == QtWarningMsg || type == QtCriticalMsg)
        agent->flush();
    if (type != QtFatalMsg)
        return;
    qInstallMessageHandler(nullptr);
    flushAllFileLogAgents();
    exitOnFatalMessage(message);
}

void setFileLogSettings(const QString& path, qint32 maxLogFileSizeInBytes,
                        qint32 maxPreviousLogFilesToKeep)
{
    QMutexLocker locker(&fileLogAgentsMutex());
    FileLogSettings& settings = fileLogSettings();
    settings.path = path;
    settings.maxLogFileSizeInBytes = maxLogFileSizeInBytes;
    settings.maxPreviousLogFilesToKeep = maxPreviousLogFilesToKeep;
}

QSet<FileLogAgent*>& fileLogAgents()
{
    static auto* agents = new QSet<FileLogAgent*>;
    return *agents;
}

QMutex& fileLogAgentsMutex()
{
    static auto* mutex = new QMutex;
    return *mutex;
}

void flushAllFileLogAgents()
{
    // The calling thread's lines go last, so that a fatal message ends the file.
    QThreadStorage<FileLogAgent*>& storage = fileLogAgentStorage();
    FileLogAgent* const callingThreadAgent = storage.hasLocalData() ? storage.localData() : nullptr;

    QMutexLocker locker(&fileLogAgentsMutex());
    for (FileLogAgent* agent : qAsConst(fileLogAgents())) {
        if (agent != callingThreadAgent)
            agent->flush();
    }
    if (callingThreadAgent && fileLogAgents().contains(callingThreadAgent))
        callingThreadAgent->flush();
    logWriterPool().waitForDone();
}

namespace {

// A log file may be unwritable for a while: while the process has used up its descriptors it
// cannot even be opened, and the lines that report this would be lost with it. So the writer
// keeps what it gave up on, the newest lines up to a bound, and writes them ahead of the next
// text for the same file.
struct UnwrittenLogText
{
    QMutex mutex;
    QString path;
    QByteArray bytes;
};

UnwrittenLogText& unwrittenLogText()
{
    static auto* unwritten = new UnwrittenLogText;
    return *unwritten;
}

void keepUnwrittenLogText(UnwrittenLogText& unwritten, const QString& path, QByteArray bytes)
{
    if (bytes.size() > maxUnwrittenLogBytes) {
        bytes.remove(0, bytes.size() - maxUnwrittenLogBytes);
        bytes.remove(0, bytes.indexOf('\n') + 1);
    }
    unwritten.path = path;
    unwritten.bytes = bytes;
}

} // namespace

void writeAndRotateLogFile(const QString& path, const QString& text, int maxLogFileSizeInBytes,
                           int maxPreviousLogFilesToKeep)
{
    if (path.isEmpty())
        return;
    UnwrittenLogText& unwritten = unwrittenLogText();
    QMutexLocker locker(&unwritten.mutex);
    QByteArray bytes = unwritten.path == path ? unwritten.bytes + text.toUtf8() : text.toUtf8();
    unwritten.path.clear();
    unwritten.bytes.clear();
    if (bytes.isEmpty())
        return;
    if (!appendToLogFile(path, bytes)) {
        keepUnwrittenLogText(unwritten, path, bytes);
        return;
    }
    locker.unlock();
    if (!rotateLogFile(path, maxLogFileSizeInBytes))
        return;
    pruneRotatedLogFiles(path, maxPreviousLogFilesToKeep);
}

QThreadPool& logWriterPool()
{
    // Never destroyed: threads that end during the process's exit still flush through it.
    static auto* pool = new QThreadPool;
    static QBasicMutex setUpMutex;
    static bool isSetUp = false;
    QMutexLocker locker(&setUpMutex);
    if (!isSetUp) {
        pool->setMaxThreadCount(1);
        isSetUp = true;
    }
    return *pool;
}

QThreadStorage<FileLogAgent*>& fileLogAgentStorage()
{
    try {
        static auto* storage = new QThreadStorage<FileLogAgent*>;
        return *storage;
    } catch (...) {
        // The file handler may be the one asking, so the fatal message goes to the system log.
        qInstallMessageHandler(syslogMessageHandler);
        qFatal("File based message logger agents threw an exception in its constructor.");
    }
}

} // namespace Server
} // namespace Vorn
