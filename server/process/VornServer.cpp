#include "VornServer.h"

#include "AsyncServerWorker.h"
#include "IRegisteredRemoteObject.h"
#include "IServerWorker.h"
#include "ListenerSettings.h"
#include "ListenerSslConfiguration.h"
#include "ListenerTlsMaterial.h"
#include "RemoteObjectRepositoryFiller.h"
#include "UnixSignalListener.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLibrary>

#include <csignal>
#include <cstdlib>

#include <sys/resource.h>

namespace Vorn::Server {

namespace {

// The message goes through "%s" so that a percent sign in it is not read as a format. The abort()
// keeps the noreturn promise should qFatal() come back.
[[noreturn]] void fatal(const QString& message)
{
    qFatal("%s", qUtf8Printable(message));
    std::abort();
}

void raiseOpenFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        fatal(QStringLiteral("Failed to get limits on number of file descriptors."));
    // Raising the soft limit up to the hard one needs no privilege: with 1024 soft and 4096 hard,
    // the process may then open 4096 descriptors.
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        fatal(QStringLiteral("Failed to set limits on number of file descriptors."));
}

// A library that cannot be loaded is logged but does not end the start; the server goes on with
// whatever objects are registered without it.
void loadRemoteObjectsLibrary(const QString& path)
{
    QLibrary library(path);
    // Resolving all symbols now makes a missing one fail here, with a logged reason, rather than
    // at its first call. The other hint keeps the library's code mapped for the rest of the
    // process.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    if (library.load()) {
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Loaded remote object library %1.").arg(path)));
        return;
    }
    qCritical("%s",
              qUtf8Printable(QStringLiteral("Failed to load remote object library %1. %2.")
                                 .arg(path, library.errorString())));
}

// The configuration check refuses a listener that can offer no version at all; one that loses
// only some of the versions it asks for still serves, and the operator learns which remain.
void reportOfferedTlsVersions(const ListenerConfig& listener,
                              const QSslConfiguration& configuration)
{
    if (!servesTls(listener))
        return;
    const QStringList requested = requestedTlsVersions(configuration);
    const QStringList offered = offeredTlsVersions(configuration);
    const QString separator = QStringLiteral(", ");
    if (offered.isEmpty())
        fatal(QStringLiteral("Server failed to start. Listener on %1 port %2 can offer no TLS "
                             "version. It asks for TLS %3.")
                  .arg(listener.address)
                  .arg(listener.port)
                  .arg(requested.join(separator)));
    if (offered != requested)
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Listener on %1 port %2 asks for TLS %3, but the "
                                               "TLS library can offer only TLS %4.")
                                    .arg(listener.address)
                                    .arg(listener.port)
                                    .arg(requested.join(separator), offered.join(separator))));
}

ListenerSettings listenerSettings(const ListenerConfig& listener,
                                  const RemoteObjectRepository& repository)
{
    ListenerSettings settings;
    settings.address = QHostAddress(listener.address);
    settings.port = listener.port;

    ConnectionSettings& connection = settings.connectionSettings;
    connection.tlsEnabled = servesTls(listener);
    connection.sslConfiguration = listenerSslConfiguration(listener);
    reportOfferedTlsVersions(listener, connection.sslConfiguration);
    connection.proxyAddressHeader = listener.proxyAddressHeader;
    connection.proxyPortHeader = listener.proxyPortHeader;
    connection.proxiedAddressHeader = listener.proxiedAddressHeader;
    connection.proxiedPortHeader = listener.proxiedPortHeader;
    connection.enableProxyProtocol = listener.enableProxyProtocol;
    connection.maxConnections = listener.maxConnections;
    connection.proxyProtocolTimeoutInSecs = listener.proxyProtocolTimeoutInSecs;
    connection.sslHandshakeTimeoutInSecs = listener.sslHandshakeTimeoutInSecs;
    connection.websocketHandshakeTimeoutInSecs = listener.websocketHandshakeTimeoutInSecs;
    connection.vornHandshakeTimeoutInSecs = listener.vornHandshakeTimeoutInSecs;
    connection.requestTimeoutInSecs = listener.requestTimeoutInSecs;
    connection.connectionTimeoutInSecs = listener.connectionTimeoutInSecs;
    connection.maxRequestSizeInBytes = listener.maxRequestSizeInBytes;

    VornConnectionSettings& vorn = settings.vornConnectionSettings;
    vorn.compress = listener.compress;
    vorn.compressMinSizeInBytes = listener.compressMinSizeInBytes;
    vorn.maxRemoteObjectsPerConnection = listener.maxRemoteObjectsPerConnection;
    vorn.vornHandshakeTimeoutInSecs = listener.vornHandshakeTimeoutInSecs;
    vorn.maxRemoteSignalSlotConnectionsPerRemoteObject
        = listener.maxRemoteSignalSlotConnectionsPerRemoteObject;

    settings.repository = repository;
    return settings;
}

// Knows two signals only: any number but SIGTERM is named SIGINT, so callers filter first.
const char* signalName(int signalNumber)
{
    return signalNumber == SIGTERM ? "SIGTERM" : "SIGINT";
}

} // namespace

VornServer::VornServer(QObject* parent)
    : QObject(parent)
{ }

VornServer::~VornServer()
{
    // The listener has no parent, so it is released here. The deletion needs a later event loop
    // pass or an explicit dispatch of deferred deletes, which runServer() makes.
    if (m_signalListener)
        m_signalListener->deleteLater();
}

void VornServer::start(const ServerConfig& config)
{
    if (m_startCalled)
        return;
    // Set before any work, so that a second call returns without creating another signal listener,
    // which would be fatal.
    m_startCalled = true;
    m_configuration = config;

    if (m_signalListener)
        m_signalListener->deleteLater();
    m_signalListener = new UnixSignalListener;
    connect(m_signalListener, &UnixSignalListener::receivedSignal, this,
            &VornServer::on_receivedUnixSignal);

    raiseOpenFileLimit();
    // Must come before the registered objects are collected below, so that those the library
    // registers while loading are included.
    loadRemoteObjectsLibrary(m_configuration.common.remoteObjectsLib);

    if (const auto* registered = getRegisteredRemoteObjects()) {
        for (const IRegisteredRemoteObject* registeredObject : *registered)
            RemoteObjectRepositoryFiller::addRegisteredRemoteObjects(m_repository,
                                                                     registeredObject);
    }

    startServer();
}

void VornServer::startServer()
{
    QList<ListenerSettings> settings;
    for (const ListenerConfig& listener : qAsConst(m_configuration.listeners))
        settings.append(listenerSettings(listener, m_repository));

    // One worker serves every listener, whatever workerCount and workersAffinity say.
    m_workerTotal = 1;
    // Deletion is deferred, so dropping the last reference while the worker is still emitting a
    // signal does not destroy it under its own call.
    const QSharedPointer<IServerWorker> worker(new AsyncServerWorker(settings),
                                               &QObject::deleteLater);
    // Connected before start(), so that a result the worker reports from within that call is not
    // missed.
    connect(worker.data(), &IServerWorker::started, this, &VornServer::on_workerStarted);
    connect(worker.data(), &IServerWorker::stopped, this, &VornServer::on_workerStopped);
    connect(worker.data(), &IServerWorker::failed, this, &VornServer::on_workerFailed);
    m_workers.append(worker);
    worker->start();
}

void VornServer::stopWorkers()
{
    // Set before the workers are told to stop: if one reports back at once, on_workerStopped()
    // sets Stopped, and that must not be overwritten.
    m_state = State::Stopping;
    for (const QSharedPointer<IServerWorker>& worker : qAsConst(m_workers))
        worker->stop();
}

void VornServer::on_receivedUnixSignal(int signalNumber)
{
    // The other handled signals are read from the descriptor and dropped here, so they do not end
    // the process.
    if (signalNumber != SIGTERM && signalNumber != SIGINT)
        return;

    const QString name = QLatin1String(signalName(signalNumber));
    switch (m_state) {
    case State::Starting:
        // With two SIGTERMs before the worker is up, the first sets the flag and the second is
        // only logged; one shutdown follows.
        if (!m_shutdownRequested) {
            m_shutdownRequested = true;
            qWarning("%s",
                     qUtf8Printable(QStringLiteral("Received %1 signal. Scheduling shutdown "
                                                   "operation to be performed after server "
                                                   "starts.")
                                        .arg(name)));
        } else {
            qWarning("%s",
                     qUtf8Printable(QStringLiteral("Received %1 signal. Shutdown operation "
                                                   "has already been scheduled to be "
                                                   "performed after server starts.")
                                        .arg(name)));
        }
        return;
    case State::Running:
        qWarning(
            "%s",
            qUtf8Printable(
                QStringLiteral("Received %1 signal. Shutting down server workers.").arg(name)));
        stopWorkers();
        return;
    case State::Stopping:
        qWarning(
            "%s",
            qUtf8Printable(
                QStringLiteral("Received %1 signal. Server is already shutting down.").arg(name)));
        return;
    case State::Stopped:
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Received %1 signal. Server has shut down and "
                                               "quit operation has been queued.")
                                    .arg(name)));
        return;
    }
}

void VornServer::on_workerStarted()
{
    qDebug("Started async server worker.");
    ++m_startedWorkerCount;
    if (m_startedWorkerCount != m_workerTotal)
        return;

    // Running is set before started() is emitted, so connected slots already see the new state. In
    // runServer() that signal reports the successful start, which therefore happens even when a
    // shutdown is waiting and follows right after.
    m_state = State::Running;
    emit started();
    if (m_shutdownRequested) {
        qWarning("Stopping server workers.");
        stopWorkers();
        return;
    }
    qInfo("Started all server workers.");
}

void VornServer::on_workerFailed()
{
    // Ends the process without stopping anything first. As the start has not been reported yet, a
    // fatal message still reaches the starting process.
    fatal(QStringLiteral("Failed to start server worker."));
}

void VornServer::on_workerStopped()
{
    qDebug("Stopped async server worker.");
    --m_startedWorkerCount;
    // With one worker the count goes from 1 to 0 and execution passes on to the quit.
    if (m_startedWorkerCount > 0)
        return;

    m_state = State::Stopped;
    qInfo("Stopped all server workers. Exiting");
    // Makes exec() return 0, which runServer() passes on as the exit status after its cleanup.
    QCoreApplication::quit();
}

} // namespace Vorn::Server
