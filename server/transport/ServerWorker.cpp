/*
 * Opens the listening sockets in order and combines the results of the instances into one started,
 * stopped or failed signal. m_runningCount holds the instances that took a socket and have not yet
 * reported stopped; on_serviceStopped() counts it down and lets m_state choose the final signal.
 */
#include "ServerWorker.h"

#include "CreateListeningSocket.h"
#include "ServerInstance.h"

#include <QObject>

namespace Vorn::Server {

namespace {

// Deleter for the shared pointers: a plain delete could destroy an instance while its own signal
// is being delivered.
void deleteInstanceLater(ServerInstance* instance)
{
    if (instance != nullptr)
        instance->deleteLater();
}

} // namespace

ServerWorker::ServerWorker(QObject* parent)
    : IServerWorker(parent)
    , m_listeningSocketFactory(&createListeningSocket)
{ }

ServerWorker::~ServerWorker() = default;

void ServerWorker::addListener(const ListenerSettings& settings)
{
    QSharedPointer<ServerInstance> instance(new ServerInstance(settings), &deleteInstanceLater);
    connect(instance.data(), &ServerInstance::stopped, this, &ServerWorker::on_serviceStopped);
    m_instances.append(instance);
}

void ServerWorker::setListeningSocketFactory(ListeningSocketFactory factory)
{
    m_listeningSocketFactory = std::move(factory);
}

void ServerWorker::start()
{
    // The state never returns to Idle, so a second start does nothing and listeners have to be
    // added before the first.
    if (m_state == Idle)
        startListening();
}

void ServerWorker::stop()
{
    if (m_state == Running)
        stopListening();
}

void ServerWorker::startListening()
{
    m_state = Starting;

    for (const QSharedPointer<ServerInstance>& instance : qAsConst(m_instances)) {
        const ListenerSettings& settings = instance->settings();
        const int descriptor = m_listeningSocketFactory(settings.address.toString(), settings.port);
        if (!instance->takeListeningSocket(descriptor)) {
            // Set before the others are stopped, since on_serviceStopped() reads it. If the third
            // of three listeners fails, the count is 2, both running ones are stopped, and
            // failed() follows when it reaches 0.
            m_state = Failed;
            if (m_runningCount < 1) {
                emit failed();
                return;
            }
            // failed() follows from on_serviceStopped() once the last of them has stopped.
            for (const QSharedPointer<ServerInstance>& running : qAsConst(m_instances)) {
                if (running->state() == ServerInstance::Listening)
                    running->stop();
            }
            return;
        }
        ++m_runningCount;
    }

    if (m_state == Starting) {
        m_state = Running;
        emit started();
    }
}

void ServerWorker::stopListening()
{
    m_state = Stopping;
    // Without listeners no instance would ever report, and the worker would never stop.
    if (m_runningCount < 1) {
        m_state = Stopped;
        emit stopped();
        return;
    }
    for (const QSharedPointer<ServerInstance>& instance : qAsConst(m_instances)) {
        if (instance->state() == ServerInstance::Listening)
            instance->stop();
    }
}

void ServerWorker::on_serviceStopped()
{
    // An instance that failed to listen was not counted and never emits stopped(), so the count
    // matches the reports still due.
    --m_runningCount;
    if (m_runningCount != 0)
        return;
    if (m_state == Stopping) {
        m_state = Stopped;
        emit stopped();
    } else if (m_state == Failed) {
        emit failed();
    }
}

} // namespace Vorn::Server
