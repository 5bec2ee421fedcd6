/*
 * Checks a heap manager that lives in its own thread, together with the Transparent Huge Pages
 * warning and the arena limit calculation. HeapThread connects a bootstrap record to a QThread and
 * starts it; the thread tests wait for the record's ready semaphore before they touch its manager.
 * They then inspect the release timer, the signal mask and the manager's end when the thread
 * stops. The two table-driven tests call their functions directly in the test thread.
 */
#include "HeapAllocatorManager.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <pthread.h>

using Vorn::Server::HeapAllocatorManager;
using Vorn::Server::HeapManagerBootstrap;

namespace {

// Kept outside the tests because a Qt message handler is a plain function pointer and cannot
// capture a local list.
QStringList capturedWarnings;

void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        capturedWarnings.append(message);
}

const QString pleaseDisableWarning = QStringLiteral(
    "Please disable Transparent Huge Pages (THP) in your kernel to avoid excessive memory "
    "consumption. To disable THP, run, as root, 'echo never > "
    "/sys/kernel/mm/transparent_hugepage/enabled'.");
const QString failedToCheckWarning = QStringLiteral(
    "Failed to check the status of Transparent Huge Pages (THP) in your kernel. THP should be "
    "disabled to avoid excessive memory consumption. To disable THP, run, as root, 'echo never > "
    "/sys/kernel/mm/transparent_hugepage/enabled'.");

// The heap thread as the program's start-up runs it.
struct HeapThread
{
    HeapThread()
    {
        // The connections are made before the thread starts, so they are in place when it begins
        // to run.
        Vorn::Server::connectHeapThread(thread, bootstrap);
        thread.start();
    }
    ~HeapThread()
    {
        // Destroying a running QThread aborts the program, so the destructor asks the event loop
        // to end and then waits. This also covers tests that return early from a failed check.
        thread.quit();
        thread.wait();
    }

    // The destructor body stops the thread before either member is destroyed, so the bootstrap
    // record outlives the thread's work.
    QThread thread;
    HeapManagerBootstrap bootstrap;
};

bool isEverySignalBlockedInThisThread()
{
    sigset_t mask;
    // With a null new set the first argument has no effect and the call just reads the current
    // mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // The standard signals; glibc reserves 32 and 33 for itself and never blocks them.
    for (int signalNumber = 1; signalNumber < 32; ++signalNumber) {
        // The system does not allow SIGKILL and SIGSTOP to be blocked, so they can't appear in the
        // mask.
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP && !sigismember(&mask, signalNumber))
            return false;
    }
    return true;
}

} // namespace

class TestHeapManager : public QObject
{
    Q_OBJECT

private slots:
    void setsUpManagerInHeapThreadWithRepeatingTimer();
    void heapThreadBlocksEverySignal();
    void releasesFreedMemoryEveryFiveSeconds();
    void releasesManagerWhenHeapThreadFinishes();
    void warnsUnlessTransparentHugePagesAreNever_data();
    void warnsUnlessTransparentHugePagesAreNever();
    void arenaLimitIsCoreCountButAtLeastTwo_data();
    void arenaLimitIsCoreCountButAtLeastTwo();
};

void TestHeapManager::setsUpManagerInHeapThreadWithRepeatingTimer()
{
    HeapThread heap;
    // The time limit turns a set-up that never completes into a test failure instead of a hang.
    QVERIFY2(heap.bootstrap.ready.tryAcquire(1, 30000), "the set-up never released ready");

    HeapAllocatorManager* manager = heap.bootstrap.manager;
    QVERIFY(manager);
    QCOMPARE(manager->thread(), &heap.thread);
    const QTimer* timer = manager->releaseTimer();
    QCOMPARE(timer->thread(), &heap.thread);
    QCOMPARE(timer->interval(), 5000);
    QVERIFY2(!timer->isSingleShot(), "the release timer must repeat");
    QVERIFY2(timer->isActive(), "the release timer was not started");
}

void TestHeapManager::heapThreadBlocksEverySignal()
{
    HeapThread heap;
    QVERIFY(heap.bootstrap.ready.tryAcquire(1, 30000));

    bool blocked = false;
    // A signal mask belongs to one thread, so the check has to run in the heap thread. The
    // blocking call keeps the captured local valid and has the result ready on return.
    QMetaObject::invokeMethod(
        heap.bootstrap.manager, [&blocked] { blocked = isEverySignalBlockedInThisThread(); },
        Qt::BlockingQueuedConnection);
    QVERIFY2(blocked, "a signal is left unblocked in the heap thread");
}

void TestHeapManager::releasesFreedMemoryEveryFiveSeconds()
{
    HeapThread heap;
    QVERIFY(heap.bootstrap.ready.tryAcquire(1, 30000));
    QElapsedTimer elapsed;
    elapsed.start();

    // Written in the heap thread and read in the test thread. The value -1 means that no release
    // has been seen.
    std::atomic<qint64> firstReleaseAfterMs { -1 };
    std::atomic<bool> releaseRanInHeapThread { false };
    QThread* const heapThread = &heap.thread;
    // The slot is connected before this, so it has run by the time this observer runs.
    QObject::connect(
        heap.bootstrap.manager->releaseTimer(), &QTimer::timeout, heap.bootstrap.manager,
        [&] {
            if (firstReleaseAfterMs.load() < 0) {
                // Stored before the time, because the test thread goes on as soon as the time is
                // no longer negative.
                releaseRanInHeapThread = QThread::currentThread() == heapThread;
                firstReleaseAfterMs = elapsed.elapsed();
            }
        },
        Qt::DirectConnection);

    QTRY_VERIFY_WITH_TIMEOUT(firstReleaseAfterMs.load() >= 0, 15000);
    // The clock starts after the timer was started, so the measured time can fall a little below
    // 5000 ms; 4500 leaves room for that.
    QVERIFY2(firstReleaseAfterMs.load() >= 4500,
             qPrintable(QStringLiteral("released after %1 ms").arg(firstReleaseAfterMs.load())));
    QVERIFY(releaseRanInHeapThread.load());
}

void TestHeapManager::releasesManagerWhenHeapThreadFinishes()
{
    QPointer<HeapAllocatorManager> manager;
    {
        HeapThread heap;
        QVERIFY(heap.bootstrap.ready.tryAcquire(1, 30000));
        manager = heap.bootstrap.manager;
        QVERIFY(manager);

        // Stopping the thread while the record still exists allows the check that the record's
        // pointer was cleared, apart from the manager's own destruction.
        heap.thread.quit();
        QVERIFY(heap.thread.wait(30000));
        QVERIFY2(!heap.bootstrap.manager, "the bootstrap record still names the manager");
    }
    QVERIFY2(manager.isNull(), "the manager outlived its thread");
}

void TestHeapManager::warnsUnlessTransparentHugePagesAreNever_data()
{
    QTest::addColumn<QByteArray>("kernelFile");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QStringList>("expectedWarnings");
    // The kernel file lists every mode and puts the active one in brackets, so the word never
    // alone proves nothing.
    QTest::newRow("never") << QByteArray("always madvise [never]\n") << true << QStringList();
    QTest::newRow("madvise") << QByteArray("always [madvise] never\n") << true
                             << QStringList { pleaseDisableWarning };
    QTest::newRow("always") << QByteArray("[always] madvise never\n") << true
                            << QStringList { pleaseDisableWarning };
    QTest::newRow("missing file") << QByteArray() << false << QStringList { failedToCheckWarning };
}

void TestHeapManager::warnsUnlessTransparentHugePagesAreNever()
{
    QFETCH(QByteArray, kernelFile);
    QFETCH(bool, fileExists);
    QFETCH(QStringList, expectedWarnings);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("enabled"));
    if (fileExists) {
        // The file object ends with this block, which flushes and closes the file before the check
        // reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kernelFile);
    }

    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    Vorn::Server::checkTransparentHugePages(path);
    // Restored before the comparison, since a failed QCOMPARE returns at once and would leave the
    // capturing handler installed.
    qInstallMessageHandler(previous);
    QCOMPARE(capturedWarnings, expectedWarnings);
}

void TestHeapManager::arenaLimitIsCoreCountButAtLeastTwo_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("arenaLimit");
    // The limit behaves like max(cores, 2): one core still gives 2, while eight cores give 8.
    QTest::newRow("one core") << 1 << 2;
    QTest::newRow("two cores") << 2 << 2;
    QTest::newRow("eight cores") << 8 << 8;
}

void TestHeapManager::arenaLimitIsCoreCountButAtLeastTwo()
{
    QFETCH(int, cores);
    QFETCH(int, arenaLimit);
    QCOMPARE(Vorn::Server::heapArenaLimit(cores), arenaLimit);
}

QTEST_GUILESS_MAIN(TestHeapManager)

#include "tst_heapmanager.moc"
