#include "ServerStartup.h"

#include "HeapAllocatorManager.h"
#include "Logging.h"
#include "ServerConfig.h"
#include "UnixSignalListener.h"
#include "VornServer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace Vorn::Server {

namespace {

ServerConfig parseConfigurationOrExit(const QString& configFilePath)
{
    const ServerConfig config = parseConfigFile(configFilePath);
    if (config.ok && config.error.isEmpty())
        return config;
    // Standard error is /dev/null in a daemon, so the reason also goes to the log; in the
    // foreground it is where the person who started the server is looking.
    std::fprintf(stderr, "%s\n", qUtf8Printable(config.error));
    std::fflush(stderr);
    qFatal("%s", qUtf8Printable(config.error));
    std::abort();
}

// Removes the pid file only while it still names this process: another instance may have taken
// the path over since.
void removeOwnPidFile(const QString& pidFilePath)
{
    if (pidFilePath.isEmpty())
        return;
    QFile file(pidFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly))
        return;
    const QByteArray contents = file.readAll();
    file.close();
    if (contents == QByteArray::number(QCoreApplication::applicationPid()))
        file.remove();
}

} // namespace

int runServer(int& argc, char** argv, const QString& configFilePath, const QString& pidFilePath)
{
    // Threads inherit the mask of the thread that starts them. Blocking here, before any thread
    // exists, keeps SIGTERM and SIGINT from reaching a thread that does not yet block them (and
    // from ending the process unhandled); pending signals wait for the signal listener.
    blockAllSignalsInThread();

    QCoreApplication application(argc, argv);

    const ServerConfig config = parseConfigurationOrExit(configFilePath);
    installConfiguredLogging(config.common.logTo, config.common.logLevel,
                             config.common.maxLogFileSizeInBytes,
                             config.common.maxPreviousLogFilesToKeep);

    HeapManagerBootstrap heapBootstrap;
    QThread heapThread;
    connectHeapThread(heapThread, heapBootstrap);
    heapThread.start();
    heapBootstrap.ready.acquire();

    int status = 0;
    {
        VornServer server;
        server.start(config);
        status = application.exec();
    }
    // The server released its worker and signal listener with deleteLater; no event loop runs
    // any more to carry that out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    heapThread.quit();
    heapThread.wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    removeOwnPidFile(pidFilePath);
    flushAllFileLogAgents();
    return status;
}

} // namespace Vorn::Server
