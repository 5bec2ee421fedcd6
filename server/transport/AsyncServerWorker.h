#pragma once

#include "IServerWorker.h"
#include "ListenerSettings.h"

#include <QList>
#include <QSemaphore>

class QThread;
class QTimer;

namespace Vorn::Server {

class AsyncServerWorkerInternal;

// The front of the worker in the creating thread. It runs all listeners and their connections
// in a thread of its own; start() and stop() are queued into that thread and its signals come
// back queued.
class AsyncServerWorker : public IServerWorker
{
    Q_OBJECT

public:
    // Returns only once the worker thread has built all its objects.
    explicit AsyncServerWorker(QList<ListenerSettings> settings, QObject* parent = nullptr);
    // Returns only once the worker thread has ended.
    ~AsyncServerWorker() override;

    // The thread in which the listeners and their connections live.
    QThread* workerThread() const { return m_thread; }

public Q_SLOTS:
    void start() override;
    void stop() override;

private Q_SLOTS:
    void on_started();
    void on_stopped();
    void on_failed();

private:
    void bootstrapInThread();

    AsyncServerWorkerInternal* m_internal = nullptr;
    QThread* m_thread = nullptr;
    QTimer* m_bootstrapTimer = nullptr;
    QSemaphore m_ready;
    QList<ListenerSettings> m_settings;
};

} // namespace Vorn::Server
