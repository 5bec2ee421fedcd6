#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

namespace Vorn {
namespace Server {

// The signals received through the listener's descriptor, in the order they are added to its set.
extern const QList<int> handledUnixSignals;

// Blocks every signal in the calling thread; threads it starts inherit the mask. A failure is
// fatal.
void blockAllSignalsInThread();

// Delivers the process's UNIX signals as a Qt signal in the thread that constructs it, through a
// signalfd, so that no asynchronous signal handler ever runs. Only one can exist per process life.
class UnixSignalListener : public QObject
{
    Q_OBJECT

public:
    UnixSignalListener();
    ~UnixSignalListener() override;

signals:
    void receivedSignal(int signalNumber);

private:
    void onSignalFdReadable();

    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};

} // namespace Server
} // namespace Vorn
