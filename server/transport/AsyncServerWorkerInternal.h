#pragma once

#include "IServerWorker.h"
#include "ServerWorker.h"

namespace Vorn::Server {

// The worker's object inside its thread: blocks every signal in that thread before the
// listeners start, so that only the process's signal listener receives them.
class AsyncServerWorkerInternal : public IServerWorker
{
    Q_OBJECT

public:
    explicit AsyncServerWorkerInternal(QObject* parent = nullptr);
    ~AsyncServerWorkerInternal() override;

    ServerWorker& worker() { return m_worker; }

public Q_SLOTS:
    void start() override;
    void stop() override;

private Q_SLOTS:
    void on_started();
    void on_stopped();
    void on_failed();

private:
    ServerWorker m_worker;
};

} // namespace Vorn::Server
