/*
 * Relays start() and stop() to the ServerWorker it holds and re-emits that worker's three signals
 * as its own, giving AsyncServerWorker a single object in the worker thread to queue calls to and
 * connect to.
 */
#include "AsyncServerWorkerInternal.h"

#include "UnixSignalListener.h"

namespace Vorn::Server {

AsyncServerWorkerInternal::AsyncServerWorkerInternal(QObject* parent)
    : IServerWorker(parent)
{
    // Connected before start() can run, so that a signal emitted inside m_worker.start() is
    // already passed on.
    connect(&m_worker, &ServerWorker::started, this, &AsyncServerWorkerInternal::on_started);
    connect(&m_worker, &ServerWorker::stopped, this, &AsyncServerWorkerInternal::on_stopped);
    connect(&m_worker, &ServerWorker::failed, this, &AsyncServerWorkerInternal::on_failed);
}

AsyncServerWorkerInternal::~AsyncServerWorkerInternal() = default;

void AsyncServerWorkerInternal::start()
{
    // Only the process's signal listener may receive signals; this thread must never.
    blockAllSignalsInThread();
    m_worker.start();
}

void AsyncServerWorkerInternal::stop()
{
    m_worker.stop();
}

void AsyncServerWorkerInternal::on_started()
{
    emit started();
}

void AsyncServerWorkerInternal::on_stopped()
{
    emit stopped();
}

void AsyncServerWorkerInternal::on_failed()
{
    emit failed();
}

} // namespace Vorn::Server
