#include "ServerStartup.h"

#include "HeapAllocatorManager.h"
#include "Logging.h"
#include "ServerConfig.h"
#include "StartupReport.h"
#include "UnixSignalListener.h"
#include "VornServer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace Vorn::Server {

int runServer(int& argc, char** argv, const ServerConfig& config)
{
    // Threads inherit the mask of the thread that starts them. Blocking here, before any thread
    // exists, keeps SIGTERM and SIGINT from reaching a thread that does not yet block them (and
    // from ending the process unhandled); pending signals wait for the signal listener.
    blockAllSignalsInThread();

    QCoreApplication application(argc, argv);

    installConfiguredLogging(config.common);

    HeapManagerBootstrap heapBootstrap;
    QThread heapThread;
    connectHeapThread(heapThread, heapBootstrap);
    heapThread.start();
    heapBootstrap.ready.acquire();

    int status = 0;
    {
        VornServer server;
        QObject::connect(&server, &VornServer::started, &reportStartSucceeded);
        server.start(config);
        status = application.exec();
    }
    // The server released its worker and signal listener with deleteLater; no event loop runs
    // any more to carry that out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    heapThread.quit();
    heapThread.wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    removeOwnPidFile();
    stopPeriodicFileLogFlush();
    flushAllFileLogAgents();
    return status;
}

} // namespace Vorn::Server
