#pragma once

#include <QObject>
#include <QSemaphore>
#include <QString>

class QThread;
class QTimer;

namespace Vorn {
namespace Server {

struct HeapManagerBootstrap;

// Keeps the process's heap small: lives in a thread of its own and returns freed memory to the
// operating system every releaseIntervalInMs.
class HeapAllocatorManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int releaseIntervalInMs = 5000;

    HeapAllocatorManager();
    ~HeapAllocatorManager() override;

    const QTimer* releaseTimer() const { return timer; }

private slots:
    void releaseFreedMemory();

private:
    friend void setupHeapAllocatorManager(HeapManagerBootstrap& bootstrap);

    QTimer* timer = nullptr;
};

// Shared between the thread that starts the heap thread and the heap thread itself. The creating
// thread reads manager only after it has acquired ready.
struct HeapManagerBootstrap
{
    HeapManagerBootstrap() = default;
    HeapManagerBootstrap(const HeapManagerBootstrap&) = delete;
    HeapManagerBootstrap& operator=(const HeapManagerBootstrap&) = delete;
    // Destroy only after the heap thread has finished.
    ~HeapManagerBootstrap();

    HeapAllocatorManager* manager = nullptr;
    QTimer* bootstrapTimer = nullptr;
    QSemaphore ready { 0 };
};

// Connect to the heap thread's QThread::started with a direct connection (runs in the heap thread).
void onHeapThreadStarted(HeapManagerBootstrap& bootstrap);
// Connect to the heap thread's QThread::finished.
void onHeapThreadFinished(HeapManagerBootstrap& bootstrap);
// Runs in the heap thread once its event loop runs; releases bootstrap.ready whatever happens.
void setupHeapAllocatorManager(HeapManagerBootstrap& bootstrap);

// Makes both connections above. Usage:
//   HeapManagerBootstrap bootstrap; QThread heapThread;
//   connectHeapThread(heapThread, bootstrap); heapThread.start(); bootstrap.ready.acquire();
//   ... at the end: heapThread.quit(); heapThread.wait();
void connectHeapThread(QThread& heapThread, HeapManagerBootstrap& bootstrap);

// The allocator's arena limit for a machine with idealThreadCount cores.
int heapArenaLimit(int idealThreadCount);

// Logs a warning unless the kernel file at path marks "[never]" as the active choice.
void checkTransparentHugePages(const QString& path
                               = QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));

} // namespace Server
} // namespace Vorn
