/*
 * Runs one thread's event loop on an epoll set, an eventfd for wake-ups and a deadline-ordered
 * timer queue. Each pass sends posted events, brings the epoll set in line with the registered
 * notifiers, waits, activates the ready notifiers and then fires the timers that are due.
 * Registering a notifier only updates tables; the kernel hears of it right before the next wait.
 * Receivers may register, unregister or run a nested pass while an event is delivered, so the
 * queues and timers are kept in a state that such calls can change midway.
 */
#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QVarLengthArray>

#include <sys/eventfd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace Vorn::Server {

namespace {

// Being 64-bit, this makes products with int intervals 64-bit too: 3000 ms is 3000000000 ns, past
// a 32-bit int.
constexpr qint64 nanosecondsPerMillisecond = 1000 * 1000;
constexpr qint64 nanosecondsPerSecond = 1000 * nanosecondsPerMillisecond;
// Ready descriptors taken from the kernel per wait; more wait for the next pass.
constexpr int maxReadyEventsPerWait = 256;

// The monotonic clock is not moved by changes to the wall clock, so stored deadlines stay
// comparable.
qint64 monotonicNowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
}

// Whole milliseconds, rounded up, so that a wait never ends before the deadline.
int millisecondsUntil(qint64 deadlineNs, qint64 nowNs)
{
    const qint64 remainingNs = deadlineNs - nowNs;
    if (remainingNs <= 0)
        return 0;
    // With 1200000 ns left, (1200000 + 999999) / 1000000 gives 2 ms; plain division would give 1
    // and wake the thread too early.
    const qint64 milliseconds
        = (remainingNs + nanosecondsPerMillisecond - 1) / nanosecondsPerMillisecond;
    return milliseconds > INT_MAX ? INT_MAX : int(milliseconds);
}

// A very coarse timer keeps whole seconds and fires on a second boundary, as Qt's own
// dispatchers do, so that many such timers wake the thread together.
qint64 veryCoarseIntervalNs(int intervalMs)
{
    // Rounds to the nearest second: 1499 ms becomes 1 s, 1500 ms becomes 2 s, and anything below
    // 500 ms becomes 0.
    return qint64((intervalMs + 500) / 1000) * nanosecondsPerSecond;
}

qint64 roundedToSecond(qint64 timeNs)
{
    return (timeNs + nanosecondsPerSecond / 2) / nanosecondsPerSecond * nanosecondsPerSecond;
}

qint64 intervalNs(int intervalMs, Qt::TimerType type)
{
    return type == Qt::VeryCoarseTimer ? veryCoarseIntervalNs(intervalMs)
                                       : qint64(intervalMs) * nanosecondsPerMillisecond;
}

quint8 typeBit(QSocketNotifier::Type type)
{
    // Read, write and exception give 1, 2 and 4, the same bits that queueReadyNotifiers derives
    // from its loop index.
    return quint8(1u << int(type));
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
    , m_epollDescriptor(epoll_create1(EPOLL_CLOEXEC))
    , m_wakeUpDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_readyEvents(maxReadyEventsPerWait)
{
    if (m_epollDescriptor < 0 || m_wakeUpDescriptor < 0)
        qFatal("Failed to create event dispatcher. %s", strerror(errno));
    // Registered without edge triggering, so the descriptor keeps being reported as ready until it
    // is read.
    epoll_event wakeUpEvent {};
    wakeUpEvent.events = EPOLLIN;
    wakeUpEvent.data.fd = m_wakeUpDescriptor;
    if (epoll_ctl(m_epollDescriptor, EPOLL_CTL_ADD, m_wakeUpDescriptor, &wakeUpEvent) != 0)
        qFatal("Failed to create event dispatcher. %s", strerror(errno));
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    // Timers are allocated in registerTimer and owned here; notifiers belong to their creators and
    // are left alone.
    qDeleteAll(m_timers);
    ::close(m_wakeUpDescriptor);
    ::close(m_epollDescriptor);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Forgets an interrupt from before this pass. One made by a receiver of awake() or of a posted
    // event comes later and is still seen below.
    m_interrupted.store(false, std::memory_order_relaxed);
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents)
        && !m_interrupted.load(std::memory_order_relaxed);
    if (mayWait)
        emit aboutToBlock();
    // A receiver of awake(), aboutToBlock() or a posted event may have interrupted the pass; it
    // then ends before any socket or timer is looked at.
    if (m_interrupted.load(std::memory_order_relaxed))
        return false;

    // Posted events and wake-ups arrive through the wake-up descriptor, so a wait ends as soon
    // as one is pending.
    int timeoutMs = 0;
    // 0 only polls, and -1 waits without a time limit. With timers excluded, their deadlines must
    // not cut the wait short, since nothing would fire them.
    if (mayWait)
        timeoutMs = includeTimers ? timerWaitMs() : -1;

    int eventCount = 0;
    if (includeNotifiers) {
        applySocketChanges();
        int readyCount = epoll_wait(m_epollDescriptor, m_readyEvents.data(),
                                    int(m_readyEvents.size()), timeoutMs);
        // A signal that ends the wait is no error: the pass goes on with no ready descriptors and
        // still fires due timers.
        if (readyCount < 0 && errno != EINTR)
            qWarning("Event dispatcher failed to wait for events. %s", strerror(errno));
        if (readyCount > 0 && queueReadyNotifiers(readyCount))
            ++eventCount;
        eventCount += activatePendingNotifiers();
    } else {
        // Waits on the wake-up descriptor alone. The epoll set would also report ready sockets,
        // which may not be activated here, and so would end every wait at once.
        pollfd wakeUpPoll { m_wakeUpDescriptor, POLLIN, 0 };
        if (::poll(&wakeUpPoll, 1, timeoutMs) > 0) {
            clearWakeUp();
            ++eventCount;
        }
    }

    if (includeTimers)
        eventCount += activateTimers();
    // Counts a wake-up, activated notifiers and fired timers; posted events sent at the start of
    // the pass do not count by themselves.
    return eventCount > 0;
}

bool EpollEventDispatcher::hasPendingEvents()
{
    // Reflects the wake-up flag alone; ready sockets and due timers are not looked at.
    return m_wakeUpPending.load(std::memory_order_acquire);
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int descriptor = int(notifier->socket());
    const int type = int(notifier->type());
    // The type indexes a three-element array, so values outside 0 to 2 must be turned away before
    // the entry is touched.
    if (descriptor < 0 || type < 0 || type > 2)
        return;
    SocketEntry& entry = m_sockets[descriptor];
    if (entry.notifiers[type] != nullptr && entry.notifiers[type] != notifier)
        qWarning("Event dispatcher: a second socket notifier of one type for descriptor %d.",
                 descriptor);
    entry.notifiers[type] = notifier;
    markSocketChanged(descriptor, entry);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int descriptor = int(notifier->socket());
    const int type = int(notifier->type());
    const auto found = m_sockets.find(descriptor);
    // A notifier that does not hold its slot changes nothing, so one displaced by a later
    // registration cannot clear its successor.
    if (found == m_sockets.end() || type < 0 || type > 2 || found->notifiers[type] != notifier)
        return;
    SocketEntry& entry = found.value();
    entry.notifiers[type] = nullptr;
    const quint8 bit = typeBit(notifier->type());
    if (entry.pendingTypes & bit) {
        entry.pendingTypes &= quint8(~bit);
        // The slot is set to null rather than erased, because activatePendingNotifiers may be in
        // the middle of the queue and relies on its indexes. Slots before m_pendingHead are
        // already consumed.
        for (size_t index = m_pendingHead; index < m_pendingNotifiers.size(); ++index) {
            if (m_pendingNotifiers[index] == notifier)
                m_pendingNotifiers[index] = nullptr;
        }
    }
    // The last notifier of a descriptor leaves the epoll set at once: its descriptor is usually
    // closed next, and a new socket may reuse the number before the next wait.
    if (wantedEvents(entry) == 0) {
        if (entry.inEpollSet)
            epoll_ctl(m_epollDescriptor, EPOLL_CTL_DEL, descriptor, nullptr);
        m_sockets.erase(found);
        return;
    }
    markSocketChanged(descriptor, entry);
}

quint32 EpollEventDispatcher::wantedEvents(const SocketEntry& entry)
{
    // The result is 0 only without notifiers, which is how unregisterSocketNotifier recognises an
    // entry to drop. Errors and hang-ups need no bit, as epoll reports them unasked.
    quint32 events = 0;
    if (entry.notifiers[QSocketNotifier::Read] != nullptr)
        events |= EPOLLIN;
    if (entry.notifiers[QSocketNotifier::Write] != nullptr)
        events |= EPOLLOUT;
    if (entry.notifiers[QSocketNotifier::Exception] != nullptr)
        events |= EPOLLPRI;
    return events;
}

void EpollEventDispatcher::markSocketChanged(int descriptor, SocketEntry& entry)
{
    // The flag lists an entry once. If an entry is erased and created again before the wait, its
    // descriptor can be listed twice; once the first visit has applied the mask, the second finds
    // nothing to do.
    if (entry.changed)
        return;
    entry.changed = true;
    m_changedSockets.push_back(descriptor);
}

void EpollEventDispatcher::applySocketChanges()
{
    for (const int descriptor : m_changedSockets) {
        const auto found = m_sockets.find(descriptor);
        // The last notifier went away after the descriptor was listed, and
        // unregisterSocketNotifier has already dealt with the epoll set.
        if (found == m_sockets.end())
            continue;
        SocketEntry& entry = found.value();
        entry.changed = false;
        const quint32 wanted = wantedEvents(entry);
        if (entry.inEpollSet && wanted == entry.registeredEvents)
            continue;
        epoll_event event {};
        event.events = wanted;
        event.data.fd = descriptor;
        int operation = entry.inEpollSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        int result = epoll_ctl(m_epollDescriptor, operation, descriptor, &event);
        // A descriptor closed and opened again under the same number left the set with its
        // old file; one never removed is still there.
        if (result != 0 && errno == ENOENT && operation == EPOLL_CTL_MOD)
            result = epoll_ctl(m_epollDescriptor, operation = EPOLL_CTL_ADD, descriptor, &event);
        else if (result != 0 && errno == EEXIST && operation == EPOLL_CTL_ADD)
            result = epoll_ctl(m_epollDescriptor, operation = EPOLL_CTL_MOD, descriptor, &event);
        if (result != 0) {
            qWarning("Event dispatcher failed to watch descriptor %d. %s", descriptor,
                     strerror(errno));
            // The notifiers stay registered, but the descriptor is tried again only after a later
            // change marks it, since its changed flag is already cleared.
            entry.inEpollSet = false;
            entry.registeredEvents = 0;
            continue;
        }
        entry.inEpollSet = true;
        entry.registeredEvents = wanted;
    }
    m_changedSockets.clear();
}

bool EpollEventDispatcher::queueReadyNotifiers(int readyCount)
{
    // This step only fills the queue and calls no receiver, so the entries and m_readyEvents
    // cannot change under the loop.
    bool wokenUp = false;
    for (int index = 0; index < readyCount; ++index) {
        const epoll_event& event = m_readyEvents[size_t(index)];
        if (event.data.fd == m_wakeUpDescriptor) {
            clearWakeUp();
            wokenUp = true;
            continue;
        }
        const auto found = m_sockets.find(event.data.fd);
        if (found == m_sockets.end())
            continue;
        SocketEntry& entry = found.value();
        // As with poll(): a hang-up or an error is reported to the reading and the writing side.
        const bool failed = event.events & (EPOLLERR | EPOLLHUP);
        const bool ready[3]
            = { failed || (event.events & EPOLLIN), failed || (event.events & EPOLLOUT),
                bool(event.events & EPOLLPRI) };
        for (int type = 0; type < 3; ++type) {
            QSocketNotifier* notifier = entry.notifiers[type];
            const quint8 bit = quint8(1u << type);
            // A nested pass can find a descriptor still ready while its notifier waits in the
            // queue from the outer pass; the pending bit keeps it from being queued twice.
            if (!ready[type] || notifier == nullptr || (entry.pendingTypes & bit))
                continue;
            entry.pendingTypes |= bit;
            m_pendingNotifiers.push_back(notifier);
        }
    }
    return wokenUp;
}

int EpollEventDispatcher::activatePendingNotifiers()
{
    int activated = 0;
    while (m_pendingHead < m_pendingNotifiers.size()) {
        // The head moves on before delivery, so a nested pass run by the receiver starts with the
        // next notifier.
        QSocketNotifier* notifier = m_pendingNotifiers[m_pendingHead++];
        if (notifier == nullptr)
            continue;
        const auto found = m_sockets.find(int(notifier->socket()));
        // Cleared before the event is sent, so that a nested wait can queue this notifier again if
        // its descriptor is still ready.
        if (found != m_sockets.end())
            found->pendingTypes &= quint8(~typeBit(notifier->type()));
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    // When a nested pass has already emptied the queue and reset the head, the outer loop compares
    // 0 with 0 and ends here too.
    m_pendingNotifiers.clear();
    m_pendingHead = 0;
    return activated;
}

void EpollEventDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType,
                                         QObject* object)
{
    if (timerId < 1 || interval < 0 || object == nullptr)
        return;
    auto* timer = new Timer;
    timer->id = timerId;
    timer->interval = interval;
    timer->type = timerType;
    timer->object = object;
    const qint64 nowNs = monotonicNowNs();
    timer->deadlineNs = nowNs + intervalNs(interval, timerType);
    // Registered at 10.3 s with a 2 s interval, the timer is due at 12.3 s, which is rounded to 12
    // s.
    if (timerType == Qt::VeryCoarseTimer)
        timer->deadlineNs = roundedToSecond(timer->deadlineNs);
    // An id in use is replaced. The earlier timer must leave all three tables first, or its queue
    // and object entries would remain and its memory would leak.
    if (Timer* earlier = m_timers.value(timerId, nullptr))
        unregisterTimer(earlier->id);
    m_timers.insert(timerId, timer);
    m_timerQueue.emplace(timer->deadlineNs, timerId);
    m_objectTimers.insert(object, timerId);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return false;
    Timer* timer = found.value();
    m_timers.erase(found);
    // The queue entry is found by its exact deadline, so deadlineNs may change only while the
    // timer is out of the queue, as in activateTimers.
    m_timerQueue.erase({ timer->deadlineNs, timerId });
    m_objectTimers.remove(timer->object, timerId);
    // Tells activateTimers, which is still delivering this timer's event, that its pointer is
    // about to dangle.
    if (timer->deliveryGuard != nullptr)
        *timer->deliveryGuard = nullptr;
    delete timer;
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    // Works on a copy of the ids, because unregisterTimer removes entries from m_objectTimers.
    const QList<int> timerIds = m_objectTimers.values(object);
    for (const int timerId : timerIds)
        unregisterTimer(timerId);
    return !timerIds.isEmpty();
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> timers;
    // Entries with equal keys lie next to each other in the hash, so the walk ends at the first
    // other object.
    for (auto it = m_objectTimers.constFind(object);
         it != m_objectTimers.constEnd() && it.key() == object; ++it) {
        const Timer* timer = m_timers.value(it.value(), nullptr);
        if (timer != nullptr)
            timers.append(TimerInfo(timer->id, timer->interval, timer->type));
    }
    return timers;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    // An unknown id gives -1, while an overdue timer gives 0.
    const Timer* timer = m_timers.value(timerId, nullptr);
    if (timer == nullptr)
        return -1;
    return millisecondsUntil(timer->deadlineNs, monotonicNowNs());
}

int EpollEventDispatcher::timerWaitMs() const
{
    // A timer whose event is being delivered cannot fire again before that delivery ends, so a
    // nested event loop does not spin on it.
    for (const auto& [deadlineNs, timerId] : m_timerQueue) {
        const Timer* timer = m_timers.value(timerId, nullptr);
        if (timer != nullptr && timer->deliveryGuard == nullptr)
            return millisecondsUntil(deadlineNs, monotonicNowNs());
    }
    // No timer can fire, so the wait has no time limit.
    return -1;
}

int EpollEventDispatcher::activateTimers()
{
    if (m_timerQueue.empty())
        return 0;
    const qint64 nowNs = monotonicNowNs();
    // Only the timers due now: one that its receiver starts again, or a zero-interval one,
    // fires on the next pass, after the sockets have had their turn.
    QVarLengthArray<int, 64> dueTimerIds;
    // The ids are copied first, because receivers may add or remove timers and the loop below
    // reorders the queue itself.
    for (auto it = m_timerQueue.begin(); it != m_timerQueue.end() && it->first <= nowNs; ++it)
        dueTimerIds.append(it->second);

    int activated = 0;
    for (const int timerId : qAsConst(dueTimerIds)) {
        // Looked up again by id, since an earlier receiver in this pass may have removed the
        // timer, or registered the id anew with a later deadline.
        Timer* timer = m_timers.value(timerId, nullptr);
        // A timer whose event an outer pass is delivering is not delivered again inside it.
        if (timer == nullptr || timer->deliveryGuard != nullptr || timer->deadlineNs > nowNs)
            continue;
        // Rescheduled before delivery, so the receiver already sees the time to the next firing.
        // The entry is taken out under the old deadline and put back under the new one.
        m_timerQueue.erase({ timer->deadlineNs, timerId });
        scheduleNext(*timer, nowNs);
        m_timerQueue.emplace(timer->deadlineNs, timerId);

        // Points at the local variable: if the receiver unregisters the timer, the variable
        // becomes null and the deleted timer is not touched after delivery.
        timer->deliveryGuard = &timer;
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(timer->object, &event);
        if (timer != nullptr)
            timer->deliveryGuard = nullptr;
        ++activated;
    }
    return activated;
}

void EpollEventDispatcher::scheduleNext(Timer& timer, qint64 nowNs)
{
    const qint64 stepNs = intervalNs(timer.interval, timer.type);
    // Stepping from the old deadline rather than from now keeps delays from adding up. With a 100
    // ms interval and a deadline of 1000 ms, firing at 1030 gives 1100; firing at 1250 gives 1350,
    // because 1100 has passed.
    timer.deadlineNs += stepNs;
    // A timer that fell behind keeps its interval from now on rather than firing to catch up.
    if (timer.deadlineNs < nowNs)
        timer.deadlineNs = nowNs + stepNs;
    if (timer.type == Qt::VeryCoarseTimer)
        timer.deadlineNs = roundedToSecond(timer.deadlineNs);
}

void EpollEventDispatcher::wakeUp()
{
    // Calls made while the flag is still set return without a system call, so a burst of them
    // writes to the descriptor once.
    if (m_wakeUpPending.exchange(true, std::memory_order_acq_rel))
        return;
    const uint64_t one = 1;
    while (::write(m_wakeUpDescriptor, &one, sizeof one) < 0 && errno == EINTR) { }
}

void EpollEventDispatcher::interrupt()
{
    // The flag is tested only before the wait; a thread already waiting is roused by the wake-up
    // that follows.
    m_interrupted.store(true, std::memory_order_relaxed);
    wakeUp();
}

void EpollEventDispatcher::flush() { }

void EpollEventDispatcher::clearWakeUp()
{
    // Cleared before reading, so that a wake-up from now on writes again and ends the next wait.
    m_wakeUpPending.store(false, std::memory_order_release);
    uint64_t count = 0;
    while (::read(m_wakeUpDescriptor, &count, sizeof count) < 0 && errno == EINTR) { }
}

} // namespace Vorn::Server
