#include "AsyncServerWorker.h"

#include "AsyncServerWorkerInternal.h"
#include "EpollEventDispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace Vorn::Server {

namespace {

// Deepest chain of objects that release each other with deleteLater: the internal object, the
// instances, their listeners and managers, the handlers, their connections and sockets.
constexpr int deferredDeletionRounds = 16;

// A finishing thread runs only the deletions that were scheduled before it started, so each
// object that schedules the next one in its destructor would otherwise outlive the thread, with
// its listening socket still open. One round per level of the chain releases all of them.
void releaseDeferredDeletions()
{
    for (int round = 0; round < deferredDeletionRounds; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

AsyncServerWorker::AsyncServerWorker(QList<ListenerSettings> settings, QObject* parent)
    : IServerWorker(parent)
    , m_thread(new QThread)
    , m_ready(0)
    , m_settings(std::move(settings))
{
    // Runs in the new thread, so that the objects are built there as the first event of its
    // event loop.
    connect(
        m_thread, &QThread::started, this,
        [this] {
            delete m_bootstrapTimer;
            m_bootstrapTimer = new QTimer;
            m_bootstrapTimer->setSingleShot(true);
            connect(
                m_bootstrapTimer, &QTimer::timeout, m_bootstrapTimer,
                [this] { bootstrapInThread(); }, Qt::DirectConnection);
            m_bootstrapTimer->start(0);
        },
        Qt::DirectConnection);
    connect(
        m_thread, &QThread::finished, this,
        [this] {
            if (m_internal == nullptr)
                return;
            m_internal->deleteLater();
            m_internal = nullptr;
            releaseDeferredDeletions();
        },
        Qt::DirectConnection);

    // The thread holds every socket of the server; its dispatcher's cost must not grow with them.
    m_thread->setEventDispatcher(new EpollEventDispatcher);

    if (!m_thread->isRunning()) {
        m_thread->start(QThread::InheritPriority);
        m_ready.acquire(1);
    }

    if (m_internal != nullptr) {
        connect(m_internal, &IServerWorker::started, this, &AsyncServerWorker::on_started);
        connect(m_internal, &IServerWorker::stopped, this, &AsyncServerWorker::on_stopped);
        connect(m_internal, &IServerWorker::failed, this, &AsyncServerWorker::on_failed);
    }
}

AsyncServerWorker::~AsyncServerWorker()
{
    if (m_thread->isRunning()) {
        m_thread->quit();
        while (!m_thread->wait(1)) {
            if (QAbstractEventDispatcher* dispatcher = m_thread->eventDispatcher())
                dispatcher->wakeUp();
        }
    }
    m_settings.clear();
    delete m_bootstrapTimer;
    m_bootstrapTimer = nullptr;
    delete m_thread;
    m_thread = nullptr;
    if (m_internal != nullptr)
        m_internal->deleteLater();
}

void AsyncServerWorker::start()
{
    if (m_internal != nullptr)
        QMetaObject::invokeMethod(m_internal, "start", Qt::QueuedConnection);
}

void AsyncServerWorker::stop()
{
    if (m_internal != nullptr)
        QMetaObject::invokeMethod(m_internal, "stop", Qt::QueuedConnection);
}

void AsyncServerWorker::on_started()
{
    emit started();
}

void AsyncServerWorker::on_stopped()
{
    emit stopped();
}

void AsyncServerWorker::on_failed()
{
    emit failed();
}

void AsyncServerWorker::bootstrapInThread()
{
    auto* internal = new AsyncServerWorkerInternal;
    try {
        for (const ListenerSettings& settings : qAsConst(m_settings))
            internal->worker().addListener(settings);
    } catch (...) {
        internal->deleteLater();
        m_ready.release(1);
        return;
    }
    if (m_internal != nullptr)
        m_internal->deleteLater();
    m_internal = internal;
    m_ready.release(1);
}

} // namespace Vorn::Server
