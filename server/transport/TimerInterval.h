#pragma once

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

} // namespace Vorn::Server
