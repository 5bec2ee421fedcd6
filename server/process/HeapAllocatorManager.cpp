/*
 * Returns freed heap memory to the operating system on a repeating timer that lives in a dedicated
 * thread. The thread's started signal arms a zero-delay single-shot timer, and its timeout,
 * delivered by the event loop, builds the manager, tunes malloc and starts the periodic trim. The
 * shared bootstrap carries the manager between threads, and its semaphore is released when setup
 * ends, also after an exception. When the thread finishes, the manager is detached from the
 * bootstrap and deleted.
 */
#include "HeapAllocatorManager.h"

#include "UnixSignalListener.h"

#include <QFile>
#include <QThread>
#include <QTimer>

#include <malloc.h>

namespace Vorn {
namespace Server {

HeapAllocatorManager::HeapAllocatorManager()
    : QObject(nullptr)
    , timer(new QTimer)
{ }

HeapAllocatorManager::~HeapAllocatorManager()
{
    timer->stop();
    // At the heap thread's end no later deferred deletion would run, so delete at once there.
    if (timer->thread() == QThread::currentThread())
        delete timer;
    else
        timer->deleteLater();
}

void HeapAllocatorManager::releaseFreedMemory()
{
    malloc_trim(0);
}

HeapManagerBootstrap::~HeapManagerBootstrap()
{
    delete bootstrapTimer;
    delete manager;
}

int heapArenaLimit(int idealThreadCount)
{
    // The floor of 2 matters where idealThreadCount is 1, which Qt also reports when it cannot
    // detect the cores; 8 cores give 8 arenas.
    return qMax(2, idealThreadCount);
}

void checkTransparentHugePages(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Failed to check the status of Transparent Huge Pages (THP) in your kernel. THP "
                 "should be disabled to avoid excessive memory consumption. To disable THP, run, "
                 "as root, 'echo never > /sys/kernel/mm/transparent_hugepage/enabled'.");
        return;
    }
    // The kernel lists all choices and brackets the active one, as in "always madvise [never]".
    if (!file.readAll().contains("[never]")) {
        qWarning("Please disable Transparent Huge Pages (THP) in your kernel to avoid excessive "
                 "memory consumption. To disable THP, run, as root, 'echo never > "
                 "/sys/kernel/mm/transparent_hugepage/enabled'.");
    }
}

namespace {

void storeManager(HeapManagerBootstrap& bootstrap, HeapAllocatorManager* manager)
{
    if (bootstrap.manager)
        bootstrap.manager->deleteLater();
    bootstrap.manager = manager;
}

} // namespace

void setupHeapAllocatorManager(HeapManagerBootstrap& bootstrap)
{
    HeapAllocatorManager* manager = nullptr;
    try {
        manager = new HeapAllocatorManager;
        blockAllSignalsInThread();
        checkTransparentHugePages();
        // Without fast bins, small freed blocks can be merged with their neighbours at once, which
        // leaves malloc_trim more whole pages to return.
        mallopt(M_MXFAST, 0);
        mallopt(M_ARENA_MAX, heapArenaLimit(QThread::idealThreadCount()));
        QObject::connect(manager->timer, &QTimer::timeout, manager,
                         &HeapAllocatorManager::releaseFreedMemory);
        manager->timer->setSingleShot(false);
        manager->timer->setInterval(HeapAllocatorManager::releaseIntervalInMs);
        manager->timer->start();
        storeManager(bootstrap, manager);
    } catch (...) {
        delete manager;
        storeManager(bootstrap, nullptr);
    }
    // Reached on the failure path too, or the thread waiting in acquire would hang; it then finds
    // a null manager.
    bootstrap.ready.release(1);
}

void onHeapThreadStarted(HeapManagerBootstrap& bootstrap)
{
    delete bootstrap.bootstrapTimer;
    bootstrap.bootstrapTimer = new QTimer;
    QObject::connect(
        bootstrap.bootstrapTimer, &QTimer::timeout, bootstrap.bootstrapTimer,
        [&bootstrap] { setupHeapAllocatorManager(bootstrap); }, Qt::DirectConnection);
    bootstrap.bootstrapTimer->setSingleShot(true);
    bootstrap.bootstrapTimer->start(0);
}

void onHeapThreadFinished(HeapManagerBootstrap& bootstrap)
{
    HeapAllocatorManager* manager = bootstrap.manager;
    // Cleared so that the bootstrap's destructor does not delete the manager a second time.
    bootstrap.manager = nullptr;
    if (manager)
        manager->deleteLater();
}

void connectHeapThread(QThread& heapThread, HeapManagerBootstrap& bootstrap)
{
    QObject::connect(
        &heapThread, &QThread::started, &heapThread,
        [&bootstrap] { onHeapThreadStarted(bootstrap); }, Qt::DirectConnection);
    QObject::connect(
        &heapThread, &QThread::finished, &heapThread,
        [&bootstrap] { onHeapThreadFinished(bootstrap); }, Qt::DirectConnection);
}

} // namespace Server
} // namespace Vorn
