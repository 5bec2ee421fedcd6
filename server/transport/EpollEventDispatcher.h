#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QMultiHash>

#include <sys/epoll.h>

#include <atomic>
#include <set>
#include <utility>
#include <vector>

namespace Vorn::Server {

// An event dispatcher on Linux epoll for a thread that holds many sockets. Qt's own dispatchers
// hand every socket to poll() on every pass and search a list to remove one, so their cost grows
// with the number of sockets; here the kernel keeps the interest list, a pass costs what became
// ready, and registering or removing a socket or a timer costs a logarithm at most. Install it on
// a thread before the thread starts (QThread::setEventDispatcher).
//
// Tables:
// - m_sockets: per descriptor, its read, write and exception notifiers and the event mask the
//   epoll set holds for it. An entry enters with its first notifier; the mask follows the
//   notifiers lazily (descriptors in m_changedSockets are brought up to date right before
//   waiting, so a notifier that is switched off and on within one pass costs no system call);
//   the entry leaves once it has no notifier and its descriptor has left the epoll set.
// - m_pendingNotifiers: the notifiers found ready by the last wait and not yet activated; a
//   notifier unregistered meanwhile is cleared from it, so it is never activated afterwards.
// - m_timers, m_timerQueue, m_objectTimers: every timer by id, the same timers ordered by
//   deadline, and the ids of each object's timers. All three agree at all times.
class EpollEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, int interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;
    void flush() override;

private:
    struct SocketEntry
    {
        QSocketNotifier* notifiers[3] = { nullptr, nullptr, nullptr };
        // The events the epoll set holds for the descriptor; 0 when it is not in the set.
        quint32 registeredEvents = 0;
        bool inEpollSet = false;
        bool changed = false;
        // One bit per notifier type that waits in m_pendingNotifiers.
        quint8 pendingTypes = 0;
    };

    struct Timer
    {
        int id = 0;
        int interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 deadlineNs = 0;
        // While its event is being delivered, the caller's pointer to this timer; cleared when
        // the timer is unregistered meanwhile.
        Timer** deliveryGuard = nullptr;
    };

    static quint32 wantedEvents(const SocketEntry& entry);
    void markSocketChanged(int descriptor, SocketEntry& entry);
    void applySocketChanges();
    int timerWaitMs() const;
    // Whether the wake-up descriptor was among the ready ones; it is cleared then.
    bool queueReadyNotifiers(int readyCount);
    int activatePendingNotifiers();
    int activateTimers();
    void scheduleNext(Timer& timer, qint64 nowNs);
    void clearWakeUp();

    int m_epollDescriptor = -1;
    int m_wakeUpDescriptor = -1;
    std::atomic<bool> m_wakeUpPending { false };
    std::atomic<bool> m_interrupted { false };

    QHash<int, SocketEntry> m_sockets;
    std::vector<int> m_changedSockets;
    // Consumed from m_pendingHead on; a nested event loop run by a notifier's receiver goes on
    // with the same queue.
    std::vector<QSocketNotifier*> m_pendingNotifiers;
    size_t m_pendingHead = 0;
    std::vector<epoll_event> m_readyEvents;

    QHash<int, Timer*> m_timers;
    std::set<std::pair<qint64, int>> m_timerQueue;
    QMultiHash<QObject*, int> m_objectTimers;
};

} // namespace Vorn::Server
