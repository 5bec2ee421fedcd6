#include "LoadTestSupport.h"

#include <QTest>

using namespace LoadTest;

namespace {

// The open-file limit the server runs with. It needs some twenty descriptors of its own.
constexpr int serverDescriptorLimit = 64;
constexpr int descriptorsLeftForConnections = 24;
// More connections than the server has descriptors for: the kernel completes the rest, which
// wait in the listening socket's queue.
constexpr int connectionCount = serverDescriptorLimit + 16;
// How long the server rests after an accept error before it tries again.
constexpr int acceptPauseMs = 1000;
constexpr int exhaustedWindowMs = 3000;

const QString acceptErrorLine = QStringLiteral("Failed to accept connection to client. ");

} // namespace

class tst_DescriptorExhaustion : public QObject, public LoadScene
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void restsWhileOutOfDescriptorsAndServesOnceTheyAreFree();

private:
    // Starts the server with its open-file limit, soft and hard, lowered.
    bool startServerWithDescriptorLimit(int limit, const QStringList& listenerLines);
};

void tst_DescriptorExhaustion::initTestCase()
{
    QVERIFY2(raiseOpenFileLimit(connectionCount + 200),
             "The open-file limit of the test process does not admit the connections.");
}

void tst_DescriptorExhaustion::init()
{
    QVERIFY(setUpScene());
}

void tst_DescriptorExhaustion::cleanup()
{
    tearDownScene();
}

bool tst_DescriptorExhaustion::startServerWithDescriptorLimit(int limit,
                                                              const QStringList& listenerLines)
{
    m_configuration.listenerLines = listenerLines;
    return startInForeground(m_configuration, limit) && waitUntilListening(port());
}

void tst_DescriptorExhaustion::restsWhileOutOfDescriptorsAndServesOnceTheyAreFree()
{
    // The connections that the server takes wait for their upgrade requests all along.
    QVERIFY2(startServerWithDescriptorLimit(serverDescriptorLimit,
                                            { QStringLiteral("requestTimeoutInSecs = 120") }),
             "vorn-server does not listen.");
    const qint64 pid = serverPid();
    const int ownDescriptors = openDescriptorCount(pid, serverDescriptorLimit);
    QVERIFY2(ownDescriptors > 0
                 && ownDescriptors <= serverDescriptorLimit - descriptorsLeftForConnections,
             qPrintable(QStringLiteral("the server holds %1 descriptors").arg(ownDescriptors)));

    RawConnections connections(port(), connectionCount);
    QTRY_COMPARE_WITH_TIMEOUT(connections.connected(), connectionCount, 10000 * slowdown);
    // Every descriptor number below the limit is taken: the next accept fails. One may come
    // free again for a moment, when the server sees a probe that waited for it to listen go
    // away, and be taken again at the next accept.
    QVERIFY2(QTest::qWaitFor(
                 [pid] {
                     return openDescriptorCount(pid, serverDescriptorLimit)
                         == serverDescriptorLimit;
                 },
                 10000 * slowdown),
             qPrintable(QStringLiteral("the server holds %1 descriptors")
                            .arg(openDescriptorCount(pid, serverDescriptorLimit))));
    QElapsedTimer exhausted;
    exhausted.start();

    // A server that tried to accept again and again would burn a processor while it waits.
    const qint64 processorBeforeMs = processorTimeMs(pid);
    QElapsedTimer window;
    window.start();
    QTest::qWait(exhaustedWindowMs);
    const qint64 processorMs = processorTimeMs(pid) - processorBeforeMs;
    const qint64 windowMs = window.elapsed();
    QCOMPARE(openDescriptorCount(pid, serverDescriptorLimit), serverDescriptorLimit);
    QCOMPARE(connections.closed(), 0);
    qInfo("Out of descriptors: %lld ms of processor time in %lld ms (%.1f%%).", processorMs,
          windowMs, 100.0 * double(processorMs) / double(windowMs));
    QVERIFY2(
        processorMs * 5 < windowMs,
        qPrintable(
            QStringLiteral("%1 ms of processor time in %2 ms").arg(processorMs).arg(windowMs)));

    connections.abortAll();
    const qint64 exhaustedMs = exhausted.elapsed();
    const qint64 sinceConnectionsMs = connections.elapsedMs();
    QElapsedTimer sinceFreed;
    sinceFreed.start();
    CalculatorSession session(port());
    session.callOnce();
    QTRY_VERIFY_WITH_TIMEOUT(session.answered() == 1 || session.hasEnded(),
                             (acceptPauseMs + 10000) * slowdown);
    QVERIFY2(session.answered() == 1, qPrintable(session.describe()));
    qInfo("Served %lld ms after the descriptors were freed.", sinceFreed.elapsed());

    // One warning per pause: the listener rests a second after each failed round of accepts. The
    // first may come before the test saw every descriptor taken, but not before the connections
    // were made, and one more may come before the server has seen them go; a coarse timer may
    // end a pause up to 5% early.
    const int fewestWarnings = int(exhaustedMs / (acceptPauseMs * 105 / 100));
    const int mostWarnings = int(sinceConnectionsMs / (acceptPauseMs * 95 / 100)) + 2;
    QTRY_VERIFY_WITH_TIMEOUT(loggedCount(acceptErrorLine) >= fewestWarnings, 5000 * slowdown);
    const int warnings = loggedCount(acceptErrorLine);
    qInfo("%d accept warnings in %lld ms out of descriptors (%lld ms since the connections were "
          "made).",
          warnings, exhaustedMs, sinceConnectionsMs);
    QVERIFY2(
        warnings <= mostWarnings,
        qPrintable(QStringLiteral("%1 warnings in %2 ms").arg(warnings).arg(sinceConnectionsMs)));
}

QTEST_GUILESS_MAIN(tst_DescriptorExhaustion)
#include "tst_descriptorexhaustion.moc"
