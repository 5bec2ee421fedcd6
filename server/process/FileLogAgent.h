#pragma once

#include <QMutex>
#include <QString>

namespace Vorn {
namespace Server {

// The file log's buffer of one thread. Owned by fileLogAgentStorage(); its destructor, run when
// the thread ends, hands what is left to the writer.
class FileLogAgent
{
public:
    // A buffer longer than this is handed to the writer.
    static constexpr int flushThresholdInCharacters = 1048576;

    // Set in the log writer's thread: a message logged there is dropped, since an agent of that
    // thread would flush into, and wait for, the very pool that runs it.
    static thread_local bool isWriterThread;

    FileLogAgent(const QString& path, int maxLogFileSizeInBytes, int maxPreviousLogFilesToKeep);
    ~FileLogAgent();
    FileLogAgent(const FileLogAgent&) = delete;
    FileLogAgent& operator=(const FileLogAgent&) = delete;

    // Formats message as one log line and appends it; hands the buffer over once it is full.
    // Only the agent's own thread calls this.
    void append(const QString& message);
    // Hands pending to the writer; safe from any thread.
    void flush();
    // Whether lines wait to be handed over; safe from any thread.
    bool hasPending();

private:
    void flushLocked();
    void reservePending();

    QString line;
    QString pending;
    QString path;
    int maxLogFileSizeInBytes;
    int maxPreviousLogFilesToKeep;
    // Another thread may flush this agent while its own thread appends.
    QMutex pendingMutex;
};

} // namespace Server
} // namespace Vorn
