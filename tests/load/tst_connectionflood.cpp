#include "LoadTestSupport.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace LoadTest;

namespace {

constexpr int maxConnections = 50;
constexpr int sessionCount = 3;
constexpr int floodConnections = 200;

} // namespace

class tst_ConnectionFlood : public QObject, public LoadScene
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusesConnectionsPastTheLimitWhileSessionsKeepWorking();
};

void tst_ConnectionFlood::initTestCase()
{
    QVERIFY2(raiseOpenFileLimit(floodConnections + 200),
             "The open-file limit of the test process does not admit the connections.");
}

void tst_ConnectionFlood::init()
{
    QVERIFY(setUpScene());
}

void tst_ConnectionFlood::cleanup()
{
    tearDownScene();
}

void tst_ConnectionFlood::refusesConnectionsPastTheLimitWhileSessionsKeepWorking()
{
    QVERIFY2(startServer({ QStringLiteral("maxConnections = %1").arg(maxConnections) }),
             "vorn-server does not listen.");

    std::vector<std::unique_ptr<CalculatorSession>> sessions;
    for (int index = 0; index < sessionCount; ++index) {
        sessions.push_back(std::make_unique<CalculatorSession>(port()));
        sessions.back()->callRepeatedly();
    }
    const auto allAnsweredAtLeast = [&sessions](int calls) {
        return std::all_of(sessions.begin(), sessions.end(),
                           [calls](const auto& session) { return session->answered() >= calls; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allAnsweredAtLeast(1), 10000 * slowdown);
    // The probes that waited for the server to listen are gone by the time its sessions answer,
    // but their disconnects may still be on the way.
    QTest::qWait(200);

    // Raw connections that send nothing: the server either holds them, waiting for their
    // upgrade requests, or refuses them.
    RawConnections flood(port(), floodConnections);
    QTRY_COMPARE_WITH_TIMEOUT(flood.connected(), floodConnections, 10000 * slowdown);
    const int held = maxConnections - sessionCount;
    QTRY_COMPARE_WITH_TIMEOUT(flood.closed(), floodConnections - held, 10000 * slowdown);
    int answeredDuringFlood[sessionCount];
    for (int index = 0; index < sessionCount; ++index)
        answeredDuringFlood[index] = sessions[size_t(index)]->answered();
    // The held connections stay open: nothing more is closed a while later.
    QTest::qWait(500);
    QCOMPARE(flood.closed(), floodConnections - held);
    const qint64 longestRefusalMs = flood.closedAfterConnectMs().back();
    qInfo("%d of %d flooding connections refused, the last %lld ms after its connect; %d held.",
          flood.closed(), floodConnections, longestRefusalMs, held);
    QVERIFY2(longestRefusalMs < 2000 * slowdown,
             qPrintable(QStringLiteral("refused %1 ms after connecting").arg(longestRefusalMs)));
    // Refused without an answer: the server serves no plain HTTP.
    QCOMPARE(flood.receivedBytes(), 0);

    // The sessions kept calling all along, and still do with the listener full.
    for (int index = 0; index < sessionCount; ++index) {
        const CalculatorSession& session = *sessions[size_t(index)];
        QTRY_VERIFY2_WITH_TIMEOUT(session.answered() > answeredDuringFlood[index] + 10,
                                  qPrintable(session.describe()), 10000 * slowdown);
        QVERIFY2(session.isConnected() && session.wrongAnswers() == 0 && session.failedCalls() == 0,
                 qPrintable(session.describe()));
    }

    // A new session is refused while the listener is full, and served once places are free.
    {
        CalculatorSession refused(port());
        refused.callOnce();
        QTRY_VERIFY_WITH_TIMEOUT(refused.hasEnded(), 10000 * slowdown);
        QCOMPARE(refused.answered(), 0);
    }
    flood.abortAll();
    CalculatorSession late(port());
    late.callOnce();
    QTRY_VERIFY_WITH_TIMEOUT(late.answered() == 1 || late.hasEnded(), 10000 * slowdown);
    QVERIFY2(late.answered() == 1, qPrintable(late.describe()));

    for (const auto& session : sessions) {
        session->stopCalling();
        QVERIFY2(session->isConnected() && session->wrongAnswers() == 0
                     && session->failedCalls() == 0,
                 qPrintable(session->describe()));
        qInfo("Session: %s", qPrintable(session->describe()));
    }
}

QTEST_GUILESS_MAIN(tst_ConnectionFlood)
#include "tst_connectionflood.moc"
