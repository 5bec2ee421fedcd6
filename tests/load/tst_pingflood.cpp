#include "LoadTestSupport.h"
#include "WebSocketTestFrames.h"

#include <QTest>

#include <algorithm>

using namespace LoadTest;

namespace {

// What the server lets wait for a peer beyond the message it is writing.
constexpr qint64 outputBoundKiB = 64 * 1024;
// The server's memory beyond the output bound while it holds a full one: the pongs still in the
// WebSocket's own buffers and the allocator's slack (8 to 11 MiB measured; the test runs alone,
// so no other test slows the server into reading more pings at each wake-up). AddressSanitizer
// adds shadow memory, a redzone to each block and the quarantine of freed blocks (47 to 53 MiB
// measured with the small quarantine set below), so its allowance is larger.
constexpr qint64 allowanceKiB = (addressSanitizerBuild ? 96 : 32) * 1024;

} // namespace

class tst_PingFlood : public QObject, public LoadScene
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void abortsAClientThatPingsAndNeverReadsWithMemoryBounded();
};

void tst_PingFlood::initTestCase()
{
    // AddressSanitizer keeps freed memory in a quarantine of 256 MiB by default before it reuses
    // it, which would hide the server's own figure; the server process gets a small one.
    if (addressSanitizerBuild)
        qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=16");
}

void tst_PingFlood::init()
{
    QVERIFY(setUpScene());
}

void tst_PingFlood::cleanup()
{
    tearDownScene();
}

void tst_PingFlood::abortsAClientThatPingsAndNeverReadsWithMemoryBounded()
{
    QVERIFY2(startServer({}), "vorn-server does not listen.");
    // A session served first, so that the baseline holds what serving one costs.
    {
        CalculatorSession session(port());
        session.callOnce();
        QTRY_VERIFY_WITH_TIMEOUT(session.answered() == 1 || session.hasEnded(), 10000 * slowdown);
        QVERIFY2(session.answered() == 1, qPrintable(session.describe()));
    }
    const qint64 baselineKiB = statusKiB(serverPid(), "VmRSS");
    QVERIFY(baselineKiB > 0);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port());
    QVERIFY(client.waitForConnected(5000 * slowdown));
    client.write(upgradeRequestText());
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += client.readAll()).contains("\r\n\r\n"), 10000 * slowdown);
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
    // From here on the client reads nothing: the server's pongs pile up behind the kernel's
    // buffers.
    client.setReadBufferSize(1);

    QByteArray pings;
    const QByteArray ping = clientPingFrame(QByteArray(125, 'p'));
    while (pings.size() < 1024 * 1024)
        pings += ping;
    qint64 peakSampleKiB = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (client.state() == QAbstractSocket::ConnectedState
           && elapsed.elapsed() < 60000 * slowdown) {
        if (client.bytesToWrite() < 4 * pings.size())
            client.write(pings);
        peakSampleKiB = std::max(peakSampleKiB, statusKiB(serverPid(), "VmRSS"));
        QTest::qWait(1);
    }
    const qint64 abortedAfterMs = elapsed.elapsed();
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    const qint64 peakKiB = statusKiB(serverPid(), "VmHWM");
    qInfo("Aborted after %lld ms; server resident %lld KiB before, peak %lld KiB (%lld KiB "
          "sampled).",
          abortedAfterMs, baselineKiB, peakKiB, peakSampleKiB);
    QVERIFY2(peakKiB - baselineKiB < outputBoundKiB + allowanceKiB,
             qPrintable(QStringLiteral("resident grew by %1 KiB").arg(peakKiB - baselineKiB)));
    QTRY_COMPARE_WITH_TIMEOUT(
        loggedCount(QStringLiteral("Connection aborted. The peer does not read: ")), 1,
        5000 * slowdown);

    CalculatorSession after(port());
    after.callOnce();
    QTRY_VERIFY_WITH_TIMEOUT(after.answered() == 1 || after.hasEnded(), 10000 * slowdown);
    QVERIFY2(after.answered() == 1, qPrintable(after.describe()));
}

QTEST_GUILESS_MAIN(tst_PingFlood)
#include "tst_pingflood.moc"
