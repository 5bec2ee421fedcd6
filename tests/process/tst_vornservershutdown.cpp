/*
 * Runs a VornServer inside the test process, feeds it signal numbers through receiveSignal() and
 * compares its states and the captured log. The stop completes through this thread's event loop,
 * so the polling macros decide when the state can reach Stopped.
 */
#include "VornServerTestSupport.h"

using namespace VornServerTest;
using Vorn::Server::VornServer;

class tst_VornServerShutdown : public QObject
{
    Q_OBJECT

private slots:
    void stopsOnceAndWarnsBySignalState();
};

void tst_VornServerShutdown::stopsOnceAndWarnsBySignalState()
{
    Vorn::Server::ServerConfig config = sampleConfig();
    // Validated and kept, but the server runs one worker all the same.
    config.common.workerCount = 4;
    // Installed before the server exists and removed after its deferred deletions, so messages
    // from start to destruction are captured.
    qInstallMessageHandler(captureMessage);
    {
        VornServer server;
        server.start(config);
        QTRY_COMPARE(server.state(), VornServer::State::Running);

        for (const int ignored : { 1, 10, 12, 28 })
            QVERIFY(receiveSignal(server, ignored));
        QCOMPARE(server.state(), VornServer::State::Running);

        QVERIFY(receiveSignal(server, 15));
        // The worker's stopped() can only arrive through this thread's event loop.
        QCOMPARE(server.state(), VornServer::State::Stopping);
        // Both arrive while the state is still Stopping, so they are logged but start no second
        // shutdown.
        QVERIFY(receiveSignal(server, 15));
        QVERIFY(receiveSignal(server, 2));
        QTRY_COMPARE(server.state(), VornServer::State::Stopped);
        QVERIFY(receiveSignal(server, 2));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qInstallMessageHandler(nullptr);

    const QStringList logged = capturedMessages();
    const QStringList expected {
        loadedMessage(),
        addedMessage(),
        "Started async server worker.",
        "Started all server workers.",
        "Received SIGTERM signal. Shutting down server workers.",
        "Received SIGTERM signal. Server is already shutting down.",
        "Received SIGINT signal. Server is already shutting down.",
        "Stopped async server worker.",
        "Stopped all server workers. Exiting",
        "Received SIGINT signal. Server has shut down and quit operation has been queued.",
    };
    VERIFY_LOGGED_IN_ORDER(expected, logged);
    // The four lines come from 15, 15, 2 and 2; the ignored numbers leave none.
    QCOMPARE(logged.filter(QStringLiteral("Received ")).size(), 4);
    // One start although workerCount is 4, and one stop although four stop signals came.
    QCOMPARE(logged.count(QStringLiteral("Started async server worker.")), 1);
    QCOMPARE(logged.count(QStringLiteral("Stopped async server worker.")), 1);
}

QTEST_GUILESS_MAIN(tst_VornServerShutdown)
#include "tst_vornservershutdown.moc"
