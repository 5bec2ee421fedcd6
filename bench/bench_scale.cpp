// Many idle sessions on a real vorn-server process: the server's memory per session, the rate at
// which sessions are set up, one fresh session's set-up and call latency on an idle server and
// with all sessions open, and the time the server takes to exit on SIGTERM with them open.
//
//     bench_scale [SESSIONS]    (default 19,900, or what the open-file hard limit allows)
//
// VORN_SERVER names another vorn-server program to measure (for a comparison of two builds).
//
// Each session is a RemoteObject of the sample Calculator with a connection of its own (one
// WebSocket, one protocol handshake, one instantiated object). The sessions are spread over
// client threads whose event dispatcher is the server's epoll one, so that the client's own cost
// per socket does not hide the server's; the fresh session lives in a thread of its own.

#include "EpollEventDispatcher.h"
#include "IRemoteSlotResponse.h"
#include "RemoteObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Vorn::ErrorInfo;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

constexpr int clientThreadCount = 4;
// The total over all client threads; each of the four gets a window of 32 / 4 = 8.
constexpr int sessionsBeingSetUp = 32;
constexpr int sequentialCalls = 200;
// Descriptors the two processes need beside the sessions' sockets.
constexpr long spareDescriptors = 100;

// Raises the soft limit to the hard limit, which needs no privilege, and returns it. A child
// process inherits the limit, so this has to run before the server is started. An unlimited hard
// limit is returned as 1048576, to give the caller a finite number to calculate with.
long raiseOpenFileLimit()
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_max == RLIM_INFINITY ? 1048576 : long(limit.rlim_max);
}

// Reads the resident memory of a process from its status file in /proc. The result is -1 if the
// file cannot be opened or has no VmRSS line.
long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files in /proc report a size of 0, so the loop relies on an empty read to find the end. A
    // blank line would still hold its line break and not stop it.
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        // "VmRSS:    5120 kB" loses its six-character label and the surrounding blanks, and the
        // first part of "5120 kB" gives 5120.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QUrl calculatorUrl(quint16 port)
{
    return QUrl(QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(port));
}

// The caller owns the session. Its connected or error signal follows from the event loop, so
// connecting to them right after this call misses nothing.
RemoteObject* newSession(quint16 port)
{
    return new RemoteObject("Calculator", calculatorUrl(port), QVariant(),
                            QSslConfiguration::defaultConfiguration(), QNetworkProxy(), true);
}

// Runs `work` in a thread with the epoll dispatcher and waits for it.
class ClientThread
{
public:
    // The dispatcher has to be installed before the thread starts, as a running thread already has
    // one; the thread takes ownership of it. The context object is moved into the thread so that
    // functions invoked on it run there.
    ClientThread()
    {
        m_thread.setEventDispatcher(new Vorn::Server::EpollEventDispatcher);
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
    }

    // The deletion is posted before the thread is told to quit, so the context object is deleted
    // in its own thread. Waiting is required because destroying a QThread that still runs aborts
    // the program.
    ~ClientThread()
    {
        m_context->deleteLater();
        m_thread.quit();
        m_thread.wait();
    }

    // Queues the work on the context object and blocks the caller until it has returned. This is
    // why work passed in may capture the caller's local variables by reference. Work that only
    // starts something, such as SessionOpener::open, returns before that has finished.
    template<typename Work> void run(Work work)
    {
        QSemaphore done;
        QMetaObject::invokeMethod(m_context, [&] {
            work();
            done.release();
        });
        done.acquire();
    }

    // Like run, for work that finishes later: it calls the given function when done.
    template<typename Work> void runUntilDone(Work work)
    {
        QSemaphore done;
        QMetaObject::invokeMethod(m_context, [&] { work([&done] { done.release(); }); });
        done.acquire();
    }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

// Sets up sessions in its thread, a few at a time, and keeps them.
class SessionOpener
{
public:
    // The count is this opener's share of the sessions, and the window is the largest number that
    // may be in set-up at the same time.
    SessionOpener(quint16 port, int count, int window)
        : m_port(port)
        , m_count(count)
        , m_window(window)
    { }

    // Must run in the thread that is to hold the sessions, because each RemoteObject belongs to
    // the thread that creates it. The given function is called once, when every session has either
    // connected or failed.
    void open(std::function<void()> done)
    {
        m_done = std::move(done);
        fill();
    }

    // Destroys the sessions, so it has to run in the thread that opened them.
    void release() { m_sessions.clear(); }

    // The counters change in the client thread. They are final once the function given to open has
    // been called, because a later error of a settled session is not counted.
    int opened() const { return m_opened; }
    int failed() const { return m_failed; }

private:
    // Starts sessions until the window is full or the share is used up. settle calls it again
    // after each result, so with a window of 8 and a share of 4975 it starts 8 at once and then
    // one for each that settles.
    void fill()
    {
        while (m_settingUp < m_window && m_started < m_count) {
            ++m_started;
            ++m_settingUp;
            RemoteObject* session = newSession(m_port);
            m_sessions.emplace_back(session);
            // Both handlers hold the same flag, so whichever signal comes first decides the
            // session's result.
            auto settled = std::make_shared<bool>(false);
            QObject::connect(session, &RemoteObject::connected, session,
                             [this, settled] { settle(settled, true); });
            QObject::connect(session, &RemoteObject::error, session,
                             [this, settled](const ErrorInfo&) { settle(settled, false); });
        }
        // With a share of 0 this holds on the first call, so open reports completion at once. The
        // function is moved out and the member emptied before the call, which rules out a second
        // report.
        if (m_settingUp == 0 && m_started == m_count && m_done) {
            auto done = std::move(m_done);
            m_done = nullptr;
            done();
        }
    }

    void settle(const std::shared_ptr<bool>& settled, bool ok)
    {
        // A session that connected and later reports an error arrives here twice. Without this
        // check it would be counted as opened and failed, and m_settingUp would drop by two for
        // one session.
        if (*settled)
            return;
        *settled = true;
        --m_settingUp;
        ok ? ++m_opened : ++m_failed;
        fill();
    }

    quint16 m_port;
    int m_count;
    int m_window;
    int m_started = 0;
    int m_settingUp = 0;
    int m_opened = 0;
    int m_failed = 0;
    // Keeps failed sessions as well as connected ones until release or destruction.
    std::vector<std::unique_ptr<RemoteObject>> m_sessions;
    std::function<void()> m_done;
};

// A figure stays at -1 if its step was not reached. A failed connection leaves all three at -1,
// while a failure after the first answer leaves just the median unset.
struct FreshSession
{
    double setUpMs = -1;
    double firstCallMs = -1;
    double callP50Us = -1;
};

// One new session: the time to set it up, its first call, and the median of sequential calls.
FreshSession measureFreshSession(ClientThread& thread, quint16 port)
{
    FreshSession result;
    thread.run([&] {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<RemoteObject> session(newSession(port));
        QEventLoop loop;
        bool connected = false;
        QObject::connect(session.get(), &RemoteObject::connected, &loop, [&] {
            connected = true;
            loop.quit();
        });
        QObject::connect(session.get(), &RemoteObject::error, &loop, &QEventLoop::quit);
        // Gives up after 60 seconds. The timer keeps running during the calls below, which wait in
        // the same loop, so it limits them too.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        // The loop ends in the same way on success, error and timeout; the flag tells them apart.
        if (!connected)
            return;
        result.setUpMs = clock.nsecsElapsed() / 1e6;

        std::vector<qint64> latenciesNs;
        // Runs 201 times: call 0 is reported on its own and the other 200 make up the median.
        for (int call = 0; call <= sequentialCalls; ++call) {
            const qint64 startNs = clock.nsecsElapsed();
            // The handle has to be kept until the answer arrives, since dropping the last copy
            // deletes it and no signal would follow.
            QSharedPointer<IRemoteSlotResponse> response = session->callRemoteSlot("add", call, 1);
            bool answered = false;
            QObject::connect(response.data(), &IRemoteSlotResponse::responded, &loop, [&] {
                answered = true;
                loop.quit();
            });
            QObject::connect(response.data(), &IRemoteSlotResponse::failed, &loop,
                             &QEventLoop::quit);
            loop.exec();
            if (!answered)
                return;
            const qint64 elapsedNs = clock.nsecsElapsed() - startNs;
            if (call == 0)
                result.firstCallMs = elapsedNs / 1e6;
            else
                latenciesNs.push_back(elapsedNs);
        }
        std::sort(latenciesNs.begin(), latenciesNs.end());
        // With 200 sorted values this takes index 100, the upper of the two middle ones, and turns
        // nanoseconds into microseconds.
        result.callP50Us = latenciesNs[latenciesNs.size() / 2] / 1e3;
    });
    return result;
}

// The median of each figure over a few fresh sessions, one after the other.
FreshSession typicalFreshSession(ClientThread& thread, quint16 port)
{
    // An odd number gives a true middle value, index 4 of 9. Each figure gets its own median, so
    // the three may come from different sessions.
    constexpr int sessionCount = 9;
    std::vector<double> setUpMs, firstCallMs, callP50Us;
    for (int index = 0; index < sessionCount; ++index) {
        const FreshSession one = measureFreshSession(thread, port);
        setUpMs.push_back(one.setUpMs);
        firstCallMs.push_back(one.firstCallMs);
        callP50Us.push_back(one.callP50Us);
    }
    const auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return FreshSession { median(setUpMs), median(firstCallMs), median(callP50Us) };
}

// Listening on port 0 lets the system choose a free port. The probe closes on return, which leaves
// the port for the server; 0 means that listening failed.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

} // namespace

int main(int argc, char** argv)
{
    const long openFileLimit = raiseOpenFileLimit();
    QCoreApplication application(argc, argv);
    // The limit applies to each process, and a session takes one socket in each of the two, so the
    // session count compares with it directly. A limit of 4096 leaves 3996 sessions.
    const long sessionLimit = openFileLimit - spareDescriptors;
    int sessions = argc > 1 ? QByteArray(argv[1]).toInt() : 19900;
    if (sessions > sessionLimit) {
        std::printf("open-file hard limit %ld: %ld sessions instead of %d\n", openFileLimit,
                    sessionLimit, sessions);
        sessions = int(sessionLimit);
    }

    QTemporaryDir directory;
    const quint16 port = freePort();
    const QString configuration = directory.filePath(QStringLiteral("scale.conf"));
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly)) {
        std::printf("cannot write %s\n", qPrintable(configuration));
        return 1;
    }
    file.write("[Common]\nlogTo = " + directory.filePath(QStringLiteral("scale.log")).toUtf8()
               + "\nlogLevel = Warning\nremoteObjectsLib = " VORN_SAMPLE_OBJECTS_LIBRARY
                 "\n\n[Listener.scale]\naddress = 127.0.0.1\nport = "
               + QByteArray::number(port) + "\n");
    // Closing flushes the text to disk before the server reads it.
    file.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program = qEnvironmentVariableIsSet("VORN_SERVER")
        ? qEnvironmentVariable("VORN_SERVER")
        : QStringLiteral(VORN_SERVER_EXECUTABLE);
    server.start(program, { QStringLiteral("-n"), QStringLiteral("-f"), configuration });
    if (!server.waitForStarted(10000)) {
        std::printf("vorn-server did not start\n");
        return 1;
    }
    QElapsedTimer startClock;
    startClock.start();
    // A started process is not yet a listening one, so the port is tried every 20 ms for up to 10
    // seconds.
    while (!acceptsConnections(port) && startClock.elapsed() < 10000)
        QThread::msleep(20);
    const qint64 serverPid = server.processId();

    ClientThread probeThread;
    // The first session of a process pays for one-time set-ups on both sides.
    measureFreshSession(probeThread, port);
    const FreshSession idle = typicalFreshSession(probeThread, port);
    // Taken after the probe sessions, so that memory the server acquires once for its first
    // clients is not charged to the idle sessions.
    const long baseKiB = residentKiB(serverPid);

    std::vector<std::unique_ptr<ClientThread>> threads;
    std::vector<std::unique_ptr<SessionOpener>> openers;
    // Atomic because the openers finish in different threads; the one that brings it to 0 wakes
    // the main thread.
    std::atomic<int> openersLeft { clientThreadCount };
    QSemaphore allOpen;
    QElapsedTimer openClock;
    openClock.start();
    for (int index = 0; index < clientThreadCount; ++index) {
        // The remainder goes to the first threads: 19,902 sessions make shares of 4976, 4976, 4975
        // and 4975.
        const int share
            = sessions / clientThreadCount + (index < sessions % clientThreadCount ? 1 : 0);
        threads.push_back(std::make_unique<ClientThread>());
        openers.push_back(
            std::make_unique<SessionOpener>(port, share, sessionsBeingSetUp / clientThreadCount));
    }
    for (int index = 0; index < clientThreadCount; ++index) {
        SessionOpener* opener = openers[size_t(index)].get();
        // Returns when the first window has been started, so the openers work in parallel. The
        // completion function outlives this call, but it refers only to openersLeft and allOpen,
        // which exist until main returns.
        threads[size_t(index)]->run([&, opener] {
            opener->open([&] {
                if (--openersLeft == 0)
                    allOpen.release();
            });
        });
    }
    allOpen.acquire();
    const double openSeconds = openClock.nsecsElapsed() / 1e9;
    int opened = 0;
    int failed = 0;
    for (const auto& opener : openers) {
        opened += opener->opened();
        failed += opener->failed();
    }
    const long openKiB = residentKiB(serverPid);
    // A profiler may attach to the server from here on.
    std::printf("all sessions open; server pid %lld\n", serverPid);
    std::fflush(stdout);

    // Measured in the same thread and in the same way as the idle figures, so the difference comes
    // from the open sessions.
    const FreshSession loaded = typicalFreshSession(probeThread, port);

    QElapsedTimer stopClock;
    stopClock.start();
    ::kill(pid_t(serverPid), SIGTERM);
    const bool exited = server.waitForFinished(120000);
    const double stopSeconds = stopClock.nsecsElapsed() / 1e9;

    // The sessions are released only after the wait for the server, so that it has to shut down
    // with their connections open. Each opener is released in the thread that created its
    // sessions.
    for (size_t index = 0; index < threads.size(); ++index)
        threads[index]->run([&] { openers[index]->release(); });

    std::printf("%-44s %12d (%d failed)\n", "idle sessions held", opened, failed);
    // Failed sessions are left out of the count, but the time spent on them is included.
    std::printf("%-44s %12.0f\n", "sessions set up per second", opened / openSeconds);
    // Growth from 20,000 to 219,000 KiB over 19,900 sessions gives 10.00. Without any open session
    // the figure is -1, which avoids a division by zero.
    std::printf("%-44s %12.2f\n", "server KiB per session",
                opened > 0 ? double(openKiB - baseKiB) / opened : -1.0);
    std::printf("%-44s %12s %12s\n", "fresh session", "idle server", "all open");
    std::printf("%-44s %12.2f %12.2f\n", "  set-up (ms)", idle.setUpMs, loaded.setUpMs);
    std::printf("%-44s %12.3f %12.3f\n", "  first call (ms)", idle.firstCallMs, loaded.firstCallMs);
    std::printf("%-44s %12.1f %12.1f\n", "  call p50 (us)", idle.callP50Us, loaded.callP50Us);
    std::printf("%-44s %12.3f%s\n", "exit after SIGTERM, all open (s)", stopSeconds,
                exited ? "" : " (did not exit)");
    // Repeats the figures on a single line of key=value pairs, which is easier for a script to
    // read than the table.
    std::printf("RESULT sessions=%d opened=%d setups_per_s=%.0f kib_per_session=%.2f "
                "idle_setup_ms=%.2f loaded_setup_ms=%.2f idle_first_call_ms=%.3f "
                "loaded_first_call_ms=%.3f idle_call_p50_us=%.1f loaded_call_p50_us=%.1f "
                "stop_s=%.3f\n",
                sessions, opened, opened / openSeconds,
                opened > 0 ? double(openKiB - baseKiB) / opened : -1.0, idle.setUpMs,
                loaded.setUpMs, idle.firstCallMs, loaded.firstCallMs, idle.callP50Us,
                loaded.callP50Us, stopSeconds);
    // Success needs both the server's exit within the time limit and every requested session
    // opened; one failed session is enough for status 1.
    return exited && opened == sessions ? 0 : 1;
}
