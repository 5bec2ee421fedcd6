/*
 * Turns process signals into Qt signals. The constructor blocks signals in its thread, opens a
 * signalfd for the handled set and lets a socket notifier watch it; the event loop then runs the
 * read slot, which emits one signal number per record. The other threads must block these signals
 * too, or the kernel could deliver one there in the ordinary way instead of through the
 * descriptor.
 */
#include "UnixSignalListener.h"

#include <QSemaphore>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace Vorn {
namespace Server {

const QList<int> handledUnixSignals { SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, SIGWINCH };

namespace {

// Its one resource is taken by the first listener and never given back.
QSemaphore unixSignalListenerSemaphore(1);

constexpr int signalRecordSize = 128;
static_assert(sizeof(signalfd_siginfo) == signalRecordSize, "one signalfd record is 128 bytes");

} // namespace

void blockAllSignalsInThread()
{
    sigset_t allSignals;
    // SIGKILL and SIGSTOP stay deliverable, as the kernel does not let them be blocked.
    if (sigfillset(&allSignals) != 0 || pthread_sigmask(SIG_SETMASK, &allSignals, nullptr) != 0)
        qFatal("Failed to change signal mask for thread.");
}

UnixSignalListener::UnixSignalListener()
    : QObject(nullptr)
{
    blockAllSignalsInThread();
    if (!unixSignalListenerSemaphore.tryAcquire(1))
        qFatal("Only one instance of UnixSignalListener can be created.");

    sigset_t handledSignals;
    if (sigemptyset(&handledSignals) != 0)
        qFatal("Failed to change signal mask for thread.");
    for (const int signalNumber : handledUnixSignals) {
        if (sigaddset(&handledSignals, signalNumber) != 0)
            qFatal("Failed to set UNIX signal handler.");
    }

    fd = signalfd(-1, &handledSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        qFatal("Failed to create file descriptor to handle UNIX signals.");

    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, &UnixSignalListener::onSignalFdReadable);
}

UnixSignalListener::~UnixSignalListener()
{
    // Disabled before the close, so that the event loop does not go on watching a number that
    // another open could reuse.
    notifier->setEnabled(false);
    ::close(fd);
    notifier->deleteLater();
}

void UnixSignalListener::onSignalFdReadable()
{
    char record[signalRecordSize];
    std::memset(record, 0, sizeof(record));

    size_t received = 0;
    while (received < sizeof(record)) {
        const ssize_t result = ::read(fd, record + received, sizeof(record) - received);
        if (result == 0)
            return;
        if (result < 0) {
            if (errno == EINTR)
                continue;
            // Nothing is pending, which the non-blocking descriptor reports instead of stalling
            // the event loop.
            if (errno == EAGAIN)
                return;
            qFatal("Failed to read file descriptor associated with timer. Exiting.");
        }
        received += size_t(result);
    }

    // One record is taken per activation; while more are queued the descriptor stays readable and
    // the notifier fires again.
    signalfd_siginfo info;
    std::memcpy(&info, record, sizeof(info));
    emit receivedSignal(int(info.ssi_signo));
}

} // namespace Server
} // namespace Vorn
