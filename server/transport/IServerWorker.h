#pragma once

#include <QObject>

namespace Vorn::Server {

// What the server object sees of a worker: it starts and stops it and learns when all its
// listeners have started, have stopped, or could not start.
class IServerWorker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IServerWorker() override = default;

Q_SIGNALS:
    void started();
    void stopped();
    // Emitted once, when no listener of a worker that could not start is running any more.
    void failed();

public Q_SLOTS:
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace Vorn::Server
