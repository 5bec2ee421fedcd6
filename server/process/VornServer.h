#pragma once

#include "RemoteObjectRepository.h"
#include "ServerConfig.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>

namespace Vorn::Server {

class IServerWorker;
class UnixSignalListener;
struct ListenerSettings;

// Turns a parsed configuration into a running server: loads the object library, fills the
// repository, builds every listener's settings, runs the one worker, and stops it in order on
// SIGTERM or SIGINT. When the worker has stopped it quits the application's event loop.
class VornServer : public QObject
{
    Q_OBJECT

public:
    enum class State { Starting = 0, Running = 1, Stopping = 2, Stopped = 3 };

    explicit VornServer(QObject* parent = nullptr);
    ~VornServer() override;

    // Runs once; a second call returns at once.
    void start(const ServerConfig& config);

    State state() const { return m_state; }

signals:
    // Every worker has started, so every listener is bound.
    void started();

private slots:
    void on_receivedUnixSignal(int signalNumber);
    void on_workerStarted();
    void on_workerFailed();
    void on_workerStopped();

private:
    void startServer();
    void stopWorkers();

    QList<QSharedPointer<IServerWorker>> m_workers;
    UnixSignalListener* m_signalListener = nullptr;
    RemoteObjectRepository m_repository;
    ServerConfig m_configuration;
    bool m_startCalled = false;
    int m_startedWorkerCount = 0;
    int m_workerTotal = 0;
    bool m_shutdownRequested = false;
    State m_state = State::Starting;
};

} // namespace Vorn::Server
