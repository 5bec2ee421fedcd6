/*
 * Tests the listening side of the server with real sockets on the loopback interface:
 * createListeningSocket(), ServerWorker, and AsyncServerWorker, which runs in a thread of its own.
 * The worker tests attach signal spies, drive start() and stop(), and compare signals, states and
 * whether the port accepts connections. Failures of createListeningSocket() end the process, so
 * those cases start this same executable again as a child, and main() decides by the arguments
 * which role it plays.
 */
#include "AsyncServerWorker.h"
#include "ConnectionListener.h"
#include "CreateListeningSocket.h"
#include "ListenerTestSupport.h"
#include "ServerInstance.h"
#include "ServerWorker.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Vorn::Server;
using ListenerTestSupport::acceptsConnections;
using ListenerTestSupport::unusedPort;

namespace {

// Marks a child process. The parent passes it as the first argument and main() looks for it there.
const char childModeOption[] = "--create-listening-socket";

ListenerSettings listenerOn(quint16 port)
{
    ListenerSettings settings;
    settings.address = QHostAddress(QStringLiteral("127.0.0.1"));
    settings.port = port;
    return settings;
}

// The defaults stand for failure: with AF_UNSPEC and port 0, a descriptor that could not be read
// cannot match an expected address.
struct BoundAddress
{
    int family = AF_UNSPEC;
    QHostAddress address;
    quint16 port = 0;
};

// Asks the system where the socket is really bound, so the tests do not rely on what was
// requested.
BoundAddress boundAddressOf(int descriptor)
{
    // Large enough and suitably aligned for either address family, which is not known before the
    // call.
    sockaddr_storage storage {};
    socklen_t length = sizeof(storage);
    BoundAddress bound;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return bound;
    bound.family = storage.ss_family;
    bound.address.setAddress(reinterpret_cast<const sockaddr*>(&storage));
    // Ports are stored in network byte order. Port 4000 is 0x0FA0; without ntohs() a little-endian
    // machine would read 0xA00F, which is 40975.
    if (storage.ss_family == AF_INET)
        bound.port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    else if (storage.ss_family == AF_INET6)
        bound.port = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return bound;
}

// Reads a SOL_SOCKET option. The options asked for here are on/off flags, so -1 cannot be mistaken
// for a value.
int intSocketOption(int descriptor, int option)
{
    int value = -1;
    socklen_t length = sizeof(value);
    if (::getsockopt(descriptor, SOL_SOCKET, option, &value, &length) != 0)
        return -1;
    return value;
}

// Tries a real bind, because IPv6 can be compiled in and still be disabled on the machine. Port 0
// lets the system choose, and the probe closes when it goes out of scope.
bool ipv6LoopbackAvailable()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// A signal mask belongs to one thread and can be read just from inside it, so the check is sent
// there by way of a probe object. The thread must be running an event loop and must not be the
// caller's, or the blocking call would never return.
bool signalsBlockedInThread(QThread* thread)
{
    QObject probe;
    // An object can be moved away only by the thread it lives in. That is why this move happens
    // here and the one back happens inside the lambda.
    probe.moveToThread(thread);
    bool allBlocked = false;
    QThread* const testThread = QThread::currentThread();
    QMetaObject::invokeMethod(
        &probe,
        [&allBlocked, &probe, testThread] {
            // The probe must die in the test's thread.
            probe.moveToThread(testThread);
            sigset_t mask;
            sigemptyset(&mask);
            // With a null set the call changes nothing and just reports the current mask; the
            // first argument is then ignored.
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            allBlocked = true;
            // A sample of signals that can be blocked; SIGKILL and SIGSTOP cannot be, so they
            // would not fit here. The comparison with 1 also counts an error result of -1 as not
            // blocked.
            for (int signalNumber : { SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, SIGWINCH })
                allBlocked = allBlocked && sigismember(&mask, signalNumber) == 1;
        },
        Qt::BlockingQueuedConnection);
    return allBlocked;
}

// Run by the child process: fatal paths end the process, so they are watched from outside.
int runCreateListeningSocketChild(int argc, char** argv)
{
    // The child is expected to end abnormally, and a limit of zero keeps that from leaving a core
    // file behind.
    const rlimit noCoreDump { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCoreDump);
    QCoreApplication application(argc, argv);
    // main() has checked that there are four arguments. A port text that is no number or exceeds
    // 65535 becomes 0.
    const int descriptor
        = createListeningSocket(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toUShort());
    const BoundAddress bound = boundAddressOf(descriptor);
    // Reached just when a socket was returned. The parent takes the word "bound" in the output as
    // proof that the failure did not end the process.
    printf("bound %s %s\n", bound.family == AF_INET ? "AF_INET" : "AF_INET6",
           qPrintable(bound.address.toString()));
    return 0;
}

} // namespace

class tst_ServerWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listeningSocketIsBoundByAddressFamily_data();
    void listeningSocketIsBoundByAddressFamily();
    void twoListeningSocketsShareAPortThroughReusePort();
    void bindIsRetriedUntilThePortIsFree();
    void listeningSocketFailuresEndTheProcess_data();
    void listeningSocketFailuresEndTheProcess();

    void workerStartsEveryListenerAndStops();
    void workerFailsOnceWhenAListenerCannotTakeItsSocket_data();
    void workerFailsOnceWhenAListenerCannotTakeItsSocket();
    void startAndStopInOtherStatesDoNothing();
    void workerWithoutListenersStillReportsStopped();

    void asyncWorkerReportsInCreatingThread();
    void asyncWorkerBlocksAllSignalsInItsThreadOnStart();
    void destroyingRunningAsyncWorkerEndsThreadAndClosesSockets();
};

void tst_ServerWorker::listeningSocketIsBoundByAddressFamily_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("expectedFamily");
    QTest::addColumn<QString>("expectedAddress");

    QTest::newRow("IPv4") << "127.0.0.1" << int(AF_INET) << "127.0.0.1";
    // The mapped form has to end up as a plain IPv4 socket, so the family is AF_INET and the
    // address loses its ::ffff: prefix.
    QTest::newRow("IPv4-mapped IPv6 binds its IPv4 value")
        << "::ffff:127.0.0.1" << int(AF_INET) << "127.0.0.1";
    QTest::newRow("IPv6") << "::1" << int(AF_INET6) << "::1";
}

void tst_ServerWorker::listeningSocketIsBoundByAddressFamily()
{
    QFETCH(QString, address);
    QFETCH(int, expectedFamily);
    QFETCH(QString, expectedAddress);
    // The mapped row expects AF_INET and therefore runs on machines without IPv6 too.
    if (expectedFamily == AF_INET6 && !ipv6LoopbackAvailable())
        QSKIP("no IPv6 loopback on this machine");

    const quint16 port = unusedPort();
    const int descriptor = createListeningSocket(address, port);
    QVERIFY(descriptor >= 0);

    const BoundAddress bound = boundAddressOf(descriptor);
    QCOMPARE(bound.family, expectedFamily);
    QCOMPARE(bound.address.toString(), expectedAddress);
    QCOMPARE(bound.port, port);
    QCOMPARE(intSocketOption(descriptor, SO_REUSEPORT), 1);
    // Reads 1 once listen() has been called, so it tells a listening socket from one that is
    // merely bound.
    QCOMPARE(intSocketOption(descriptor, SO_ACCEPTCONN), 1);

    QTcpSocket client;
    client.connectToHost(QHostAddress(expectedAddress), port);
    // Succeeds although nobody calls accept(): the kernel completes the handshake and keeps the
    // connection in the backlog.
    QVERIFY2(client.waitForConnected(2000), qPrintable(client.errorString()));
    ::close(descriptor);
}

void tst_ServerWorker::twoListeningSocketsShareAPortThroughReusePort()
{
    const quint16 port = unusedPort();
    QElapsedTimer elapsed;
    elapsed.start();
    const int first = createListeningSocket(QStringLiteral("127.0.0.1"), port);
    // The first socket is still open here, so this bind works just because both have SO_REUSEPORT.
    const int second = createListeningSocket(QStringLiteral("127.0.0.1"), port);
    QVERIFY2(elapsed.elapsed() < 100, "the second bind must succeed at once, without retrying");
    QCOMPARE(boundAddressOf(second).port, port);
    ::close(first);
    ::close(second);
}

void tst_ServerWorker::bindIsRetriedUntilThePortIsFree()
{
    // A socket without SO_REUSEPORT holds the port, as a closing one would.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 port = holder.serverPort();

    // -2 means that the call has not returned yet. It differs from a descriptor and from the usual
    // -1 for failure.
    QAtomicInt descriptor(-2);
    QElapsedTimer elapsed;
    elapsed.start();
    // The call blocks while it retries, so it needs a thread of its own. This thread has to run
    // its event loop, or the timer that closes the holder would not fire.
    QScopedPointer<QThread> binder(QThread::create([&descriptor, port] {
        descriptor.storeRelease(createListeningSocket(QStringLiteral("127.0.0.1"), port));
    }));
    binder->start();
    QTimer::singleShot(400, &holder, [&holder] { holder.close(); });

    QTRY_VERIFY_WITH_TIMEOUT(descriptor.loadAcquire() != -2, 5000);
    QVERIFY(binder->wait(1000));
    // The clock was started before the timer, so a shorter time means that the bind did not wait
    // for the port.
    QVERIFY2(
        elapsed.elapsed() >= 400,
        qPrintable(
            QStringLiteral("bound after %1 ms, before the port was free").arg(elapsed.elapsed())));
    QCOMPARE(boundAddressOf(descriptor.loadAcquire()).port, port);
    ::close(descriptor.loadAcquire());
}

void tst_ServerWorker::listeningSocketFailuresEndTheProcess_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("holdPort");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expectedMessage");

    QTest::newRow("port 0") << "127.0.0.1" << false << 0
                            << "Failed to create listening socket. Invalid address/port.";
    QTest::newRow("not an address") << "local host" << false << 4000
                                    << "Failed to create listening socket. Invalid address/port.";
    // The port 0 in this row is a placeholder that the test replaces with the port of its own
    // holder.
    QTest::newRow("port held for 5000 ms")
        << "127.0.0.1" << true << 0 << "Failed to bind receive socket";
}

// Runs the failing call in a child process and judges it by its exit, its error output and the
// absence of the line printed on success.
void tst_ServerWorker::listeningSocketFailuresEndTheProcess()
{
    QFETCH(QString, address);
    QFETCH(bool, holdPort);
    QFETCH(int, port);
    QFETCH(QString, expectedMessage);

    QTcpServer holder;
    if (holdPort) {
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        // The holder lives to the end of the function, so the port stays taken for as long as the
        // child tries.
        port = holder.serverPort();
    }

    QProcess child;
    QElapsedTimer elapsed;
    elapsed.start();
    child.start(QCoreApplication::applicationFilePath(),
                { QString::fromLatin1(childModeOption), address, QString::number(port) });
    QVERIFY(child.waitForStarted());
    // Well above the 5000 ms of retrying, so a timeout here means that the child hangs.
    QVERIFY(child.waitForFinished(15000));

    const QString errorOutput = QString::fromLocal8Bit(child.readAllStandardError());
    // An abort counts as a crash and a plain exit gives a code, so either way of ending is
    // accepted.
    QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0,
             "the process must end on the failure");
    QVERIFY2(errorOutput.contains(expectedMessage), qPrintable(errorOutput));
    QVERIFY2(
        !QString::fromLocal8Bit(child.readAllStandardOutput()).contains(QLatin1String("bound")),
        "no socket may be returned");
    // 100 ms below the nominal time leaves room for timer inaccuracy. Starting the child adds to
    // the measured time and so cannot make the check fail.
    if (holdPort)
        QVERIFY2(elapsed.elapsed() >= 4900, "the bind must be retried for 5000 ms");
}

void tst_ServerWorker::workerStartsEveryListenerAndStops()
{
    const quint16 firstPort = unusedPort();
    const quint16 secondPort = unusedPort();
    ServerWorker worker;
    worker.addListener(listenerOn(firstPort));
    worker.addListener(listenerOn(secondPort));
    // Attached before start(), which emits its signal before it returns: the count is checked
    // right after, without an event loop.
    QSignalSpy started(&worker, &IServerWorker::started);
    QSignalSpy stopped(&worker, &IServerWorker::stopped);
    QSignalSpy failed(&worker, &IServerWorker::failed);

    worker.start();

    // One signal for the worker as a whole, not one per listener.
    QCOMPARE(started.count(), 1);
    QCOMPARE(worker.state(), ServerWorker::Running);
    QCOMPARE(worker.runningCount(), 2);
    for (const QSharedPointer<ServerInstance>& instance : worker.instances())
        QCOMPARE(instance->state(), ServerInstance::Listening);
    QVERIFY(acceptsConnections(firstPort));
    QVERIFY(acceptsConnections(secondPort));

    // Without connections every instance reports at once.
    worker.stop();

    QCOMPARE(stopped.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(worker.state(), ServerWorker::Stopped);
    for (const QSharedPointer<ServerInstance>& instance : worker.instances()) {
        QCOMPARE(instance->state(), ServerInstance::Stopped);
        QVERIFY(instance->listener() == nullptr);
    }
    // Repeated until it holds, since the port may still answer for a moment after stop() has
    // returned.
    QTRY_VERIFY2(!acceptsConnections(firstPort), "a stopped listener must not accept");
}

void tst_ServerWorker::workerFailsOnceWhenAListenerCannotTakeItsSocket_data()
{
    QTest::addColumn<int>("listenerCount");
    QTest::addColumn<int>("refusedListener");

    QTest::newRow("third of three") << 3 << 2;
    QTest::newRow("first of two") << 2 << 0;
    QTest::newRow("only listener") << 1 << 0;
}

// Listeners start in order and the first failure ends the attempt: those already running are
// stopped again, and the later ones are not touched. The worker reports this with a single
// failed() and with neither started() nor stopped().
void tst_ServerWorker::workerFailsOnceWhenAListenerCannotTakeItsSocket()
{
    QFETCH(int, listenerCount);
    QFETCH(int, refusedListener);

    ServerWorker worker;
    QList<quint16> ports;
    for (int index = 0; index < listenerCount; ++index) {
        ports.append(unusedPort());
        worker.addListener(listenerOn(ports.last()));
    }
    const quint16 refusedPort = ports.at(refusedListener);
    // Returning -1 simulates a socket that cannot be had. The real function would end the test
    // process on such a failure.
    worker.setListeningSocketFactory([refusedPort](const QString& address, quint16 port) {
        return port == refusedPort ? -1 : createListeningSocket(address, port);
    });
    QSignalSpy started(&worker, &IServerWorker::started);
    QSignalSpy stopped(&worker, &IServerWorker::stopped);
    QSignalSpy failed(&worker, &IServerWorker::failed);

    worker.start();

    QCOMPARE(failed.count(), 1);
    QCOMPARE(started.count(), 0);
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(worker.state(), ServerWorker::Failed);
    const QList<QSharedPointer<ServerInstance>> instances = worker.instances();
    for (int index = 0; index < listenerCount; ++index) {
        // With three listeners and index 2 refused, 0 and 1 are Stopped and 2 is FailedToListen.
        // With two and index 0 refused, 0 is FailedToListen and 1 is still Created.
        const ServerInstance::State expected = index < refusedListener ? ServerInstance::Stopped
            : index == refusedListener ? ServerInstance::FailedToListen
                                       : ServerInstance::Created;
        QCOMPARE(instances.at(index)->state(), expected);
    }

    worker.stop();
    // Gives signals that might have been queued time to arrive before the counts are checked
    // again.
    QTest::qWait(50);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(stopped.count(), 0);
}

// Walks one worker through its states: stop() has no effect while it is Idle, a second start()
// none while it runs, and once Stopped it cannot be started again.
void tst_ServerWorker::startAndStopInOtherStatesDoNothing()
{
    ServerWorker worker;
    worker.addListener(listenerOn(unusedPort()));
    QSignalSpy started(&worker, &IServerWorker::started);
    QSignalSpy stopped(&worker, &IServerWorker::stopped);

    worker.stop();
    QCOMPARE(worker.state(), ServerWorker::Idle);
    QCOMPARE(stopped.count(), 0);

    worker.start();
    worker.start();
    QCOMPARE(started.count(), 1);

    worker.stop();
    worker.stop();
    worker.start();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(started.count(), 1);
    QCOMPARE(worker.state(), ServerWorker::Stopped);
}

// With no instance to report that it has ended, stopped() cannot depend on such a report and has
// to come from the worker itself.
void tst_ServerWorker::workerWithoutListenersStillReportsStopped()
{
    ServerWorker worker;
    QSignalSpy started(&worker, &IServerWorker::started);
    QSignalSpy stopped(&worker, &IServerWorker::stopped);

    worker.start();
    QCOMPARE(started.count(), 1);
    worker.stop();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(worker.state(), ServerWorker::Stopped);
}

void tst_ServerWorker::asyncWorkerReportsInCreatingThread()
{
    const quint16 port = unusedPort();
    AsyncServerWorker worker({ listenerOn(port) });
    // The thread already runs before start() is called, so calls can be queued into it from the
    // beginning.
    QVERIFY(worker.workerThread() != nullptr);
    QVERIFY(worker.workerThread()->isRunning());
    QVERIFY(worker.workerThread() != QThread::currentThread());

    QList<QThread*> reportingThreads;
    auto recordThread = [&reportingThreads] { reportingThreads.append(QThread::currentThread()); };
    connect(&worker, &IServerWorker::started, this, recordThread);
    connect(&worker, &IServerWorker::stopped, this, recordThread);
    QSignalSpy started(&worker, &IServerWorker::started);
    QSignalSpy stopped(&worker, &IServerWorker::stopped);

    worker.start();
    QCOMPARE(started.count(), 0); // queued into the worker thread
    // Waiting also runs this thread's event loop, which the worker needs to deliver its signals
    // here.
    QTRY_COMPARE(started.count(), 1);
    QVERIFY(acceptsConnections(port));

    worker.stop();
    QTRY_COMPARE(stopped.count(), 1);
    // Two entries, one for started() and one for stopped(), both naming the thread that created
    // the worker.
    QCOMPARE(reportingThreads,
             QList<QThread*>({ QThread::currentThread(), QThread::currentThread() }));
    QTRY_VERIFY(!acceptsConnections(port));
}

void tst_ServerWorker::asyncWorkerBlocksAllSignalsInItsThreadOnStart()
{
    AsyncServerWorker worker({ listenerOn(unusedPort()) });
    QSignalSpy started(&worker, &IServerWorker::started);
    worker.start();
    // The mask may be read just after this, because the signals are blocked as part of starting. A
    // signal sent to the process then goes to a thread that does not block it.
    QTRY_COMPARE(started.count(), 1);
    QVERIFY2(signalsBlockedInThread(worker.workerThread()),
             "every signal must be blocked in the worker thread");
}

void tst_ServerWorker::destroyingRunningAsyncWorkerEndsThreadAndClosesSockets()
{
    const quint16 port = unusedPort();
    // On the heap so that the test can choose the moment of destruction. stop() is left out on
    // purpose: the destructor has to cope with a running worker.
    auto* worker = new AsyncServerWorker({ listenerOn(port) });
    QSignalSpy started(worker, &IServerWorker::started);
    worker->start();
    QTRY_COMPARE(started.count(), 1);

    bool threadFinished = false;
    // Direct, because finished() is emitted in the ending thread. A queued call would need this
    // thread's event loop, which does not run between the delete and the check.
    connect(
        worker->workerThread(), &QThread::finished, worker->workerThread(),
        [&threadFinished] { threadFinished = true; }, Qt::DirectConnection);
    delete worker;

    QVERIFY2(threadFinished, "the destructor must return only after the thread has ended");
    QVERIFY2(!acceptsConnections(port), "the listening socket must be closed with the thread");
}

// Written out instead of using QTEST_MAIN because the child role must be recognised before Qt Test
// sees the arguments, which it would reject.
int main(int argc, char** argv)
{
    // Four arguments are the program, the option, the address and the port. The check comes before
    // the application object is made, since the child creates its own and a process may have just
    // one.
    if (argc == 4 && qstrcmp(argv[1], childModeOption) == 0)
        return runCreateListeningSocketChild(argc, argv);
    QCoreApplication application(argc, argv);
    tst_ServerWorker test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serverworker.moc"
