/*
 * Starts a server, sends it signals before its worker has started, and checks that the shutdown
 * waits and then runs. The evidence is twofold: the server's state at each stage, and the log
 * collected by the message handler, which is read only after the server is gone.
 */
#include "VornServerTestSupport.h"

using namespace VornServerTest;
using Vorn::Server::VornServer;

class tst_VornServerStartup : public QObject
{
    Q_OBJECT

private slots:
    void remembersShutdownRequestedWhileStarting();
};

void tst_VornServerStartup::remembersShutdownRequestedWhileStarting()
{
    const Vorn::Server::ServerConfig config = sampleConfig();
    qInstallMessageHandler(captureMessage);
    {
        // The inner scope destroys the server before the deferred deletions are flushed and the
        // log is examined.
        VornServer server;
        server.start(config);
        // A second start neither loads the library again nor creates a second worker.
        server.start(config);
        QCOMPARE(server.state(), VornServer::State::Starting);

        // The worker's started() is queued, so these arrive while the server is starting.
        QVERIFY(receiveSignal(server, 15));
        // The shutdown is already pending, so this second request must only log that fact.
        QVERIFY(receiveSignal(server, 2));
        for (const int ignored : { 1, 10, 12, 28 })
            QVERIFY(receiveSignal(server, ignored));
        QCOMPARE(server.state(), VornServer::State::Starting);
        // QTRY_COMPARE runs the event loop, which lets the queued started() arrive; until then the
        // state cannot change.
        QTRY_COMPARE(server.state(), VornServer::State::Stopped);
    }
    // The server releases its worker and signal listener with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The handler is global to the process; a null pointer brings back Qt's default one.
    qInstallMessageHandler(nullptr);

    const QStringList logged = capturedMessages();
    QCOMPARE(logged.count(loadedMessage()), 1);
    QCOMPARE(logged.count(addedMessage()), 1);
    QCOMPARE(logged.count(QStringLiteral("Started async server worker.")), 1);
    const QStringList expected {
        loadedMessage(),
        addedMessage(),
        "Received SIGTERM signal. Scheduling shutdown operation to be performed after server "
        "starts.",
        "Received SIGINT signal. Shutdown operation has already been scheduled to be performed "
        "after server starts.",
        "Started async server worker.",
        "Stopping server workers.",
        "Stopped async server worker.",
        "Stopped all server workers. Exiting",
    };
    VERIFY_LOGGED_IN_ORDER(expected, logged);
    QVERIFY2(!logged.contains(QStringLiteral("Started all server workers.")),
             "The server reported a normal start although a shutdown was scheduled.");
    // Signals 15 and 2 account for both lines, so 1, 10, 12 and 28 logged none.
    QCOMPARE(logged.filter(QStringLiteral("Received ")).size(), 2);
}

QTEST_GUILESS_MAIN(tst_VornServerStartup)
#include "tst_vornserverstartup.moc"
