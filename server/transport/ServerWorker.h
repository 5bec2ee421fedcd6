#pragma once

#include "IServerWorker.h"
#include "ListenerSettings.h"

#include <QList>
#include <QSharedPointer>

#include <functional>

namespace Vorn::Server {

class ServerInstance;

// Opens one listening socket per listener, hands it to that listener's instance and reports
// when all of them have started, stopped or failed. Lives in the worker thread; starts once.
class ServerWorker : public IServerWorker
{
    Q_OBJECT

public:
    enum State { Idle = 0, Starting = 1, Running = 2, Stopping = 3, Stopped = 4, Failed = 5 };

    // Returns a listening descriptor for an address text and a port; a negative one counts as
    // a socket the listener could not take.
    using ListeningSocketFactory = std::function<int(const QString& address, quint16 port)>;

    explicit ServerWorker(QObject* parent = nullptr);
    ~ServerWorker() override;

    // Builds the instance of one more listener with its connection listener and handler
    // manager; listeners start in the order they were added.
    void addListener(const ListenerSettings& settings);

    State state() const { return m_state; }
    QList<QSharedPointer<ServerInstance>> instances() const { return m_instances; }
    int runningCount() const { return m_runningCount; }

    // createListeningSocket unless replaced; lets a test refuse a socket without ending the
    // process.
    void setListeningSocketFactory(ListeningSocketFactory factory);

public Q_SLOTS:
    void start() override;
    void stop() override;

private Q_SLOTS:
    void on_serviceStopped();

private:
    void startListening();
    void stopListening();

    State m_state = Idle;
    QList<QSharedPointer<ServerInstance>> m_instances;
    int m_runningCount = 0;
    ListeningSocketFactory m_listeningSocketFactory;
};

} // namespace Vorn::Server
