#pragma once

#include <QBasicTimer>
#include <QTimer>
#include <QTimerEvent>
#include <QtGlobal>

#include <limits>

namespace Vorn::Server {

// Seconds from the configuration as a timer interval, held at the largest interval a timer
// takes instead of overflowing.
inline int timerIntervalFromSeconds(int seconds)
{
    const qint64 milliseconds = qint64(seconds) * 1000;
    return int(qBound<qint64>(std::numeric_limits<int>::min(), milliseconds,
                              std::numeric_limits<int>::max()));
}

// (Re)starts a timer for a time limit of so many seconds from the configuration. A negative
// limit means no limit: the timer is stopped instead, ending whatever limit it was running.
inline void startTimeLimit(QTimer* timer, int seconds)
{
    if (seconds < 0) {
        timer->stop();
        return;
    }
    timer->start(timerIntervalFromSeconds(seconds));
}

// The same for a single-shot timer of the owner's own.
inline void startTimeLimit(QBasicTimer& timer, int seconds, QObject* owner)
{
    if (seconds < 0) {
        timer.stop();
        return;
    }
    timer.start(timerIntervalFromSeconds(seconds), owner);
}

// The same for the idle time between requests or messages, where a value below 1 means no
// idle limit.
inline void startIdleLimit(QTimer* timer, int seconds)
{
    startTimeLimit(timer, seconds > 0 ? seconds : -1);
}

// Whether the event is the firing of the single-shot timer, which it then stops.
inline bool isSingleShotTimeout(QBasicTimer& timer, const QTimerEvent* event)
{
    if (event->timerId() != timer.timerId())
        return false;
    timer.stop();
    return true;
}

} // namespace Vorn::Server
