/*
 * Holds many half-sent upgrade requests open against a running server and checks that a
 * well-behaved client is still answered quickly. A timer in the test's own event loop feeds the
 * slow connections, so they only advance while the test waits in a macro that runs that loop. The
 * test first brings every connection past its opening bytes, then lets one calculator session make
 * a call, and finally waits for the server to drop all the slow ones. The close times and the
 * server's log then show that the request timeout ended them.
 */
#include "LoadTestSupport.h"
#include "WebSocketTestFrames.h"

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace LoadTest;

namespace {

constexpr int tricklingConnections = 500;
// Goes into the server's configuration and also into the expected time bounds and log text, so all
// of them change together.
constexpr int requestTimeoutInSecs = 3;

// Connections that each send an upgrade request one byte at a time, a byte every 100 to 200 ms,
// and never finish it.
class Trickler : public RawConnections
{
public:
    explicit Trickler(quint16 port)
        : RawConnections(port, tricklingConnections)
        , m_sent(size_t(tricklingConnections), 0)
        , m_nextByteMs(size_t(tricklingConnections), 0)
    {
        const QByteArray request = upgradeRequestText();
        // The request is captured by copy because the constructor's local is gone by the time the
        // timer fires.
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this, request] {
            const qint64 now = elapsedMs();
            for (int index = 0; index < count(); ++index) {
                int& sent = m_sent[size_t(index)];
                qint64& nextByteMs = m_nextByteMs[size_t(index)];
                // Stopping one byte short of the full text keeps the request incomplete however
                // long the connection lives.
                if (!isOpen(index) || sent >= request.size() - 1)
                    continue;
                // Until the first byte is out, the schedule is anchored to the connection's own
                // connect time, so that byte is due at once.
                if (sent == 0)
                    nextByteMs = connectedMs(index);
                if (now < nextByteMs)
                    continue;
                socket(index).write(request.constData() + sent, 1);
                ++sent;
                // The step is added to the due time, not to now, so a late tick does not slow the
                // average rate. Index 0 waits 100 ms, index 100 waits 200 ms and index 101 is back
                // at 100 ms; a sixth byte is thus due 500 to 1000 ms after the connect, well
                // within the timeout.
                nextByteMs += 100 + index % 101;
            }
        });
        m_ticker.start(10);
    }

    // Connections that have sent at least this many bytes.
    int sentAtLeast(int bytes) const
    {
        return int(std::count_if(m_sent.begin(), m_sent.end(),
                                 [bytes](int sent) { return sent >= bytes; }));
    }

    void stop() { m_ticker.stop(); }

private:
    QTimer m_ticker;
    std::vector<int> m_sent;
    std::vector<qint64> m_nextByteMs;
};

} // namespace

class tst_SlowLoris : public QObject, public LoadScene
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void servesAClientWhileTricklingRequestsAreDroppedAtTheRequestTimeout();
};

void tst_SlowLoris::initTestCase()
{
    // The 200 on top leaves room for descriptors other than the slow connections.
    QVERIFY2(raiseOpenFileLimit(tricklingConnections + 200),
             "The open-file limit of the test process does not admit the connections.");
}

void tst_SlowLoris::init()
{
    QVERIFY(setUpScene());
}

void tst_SlowLoris::cleanup()
{
    tearDownScene();
}

void tst_SlowLoris::servesAClientWhileTricklingRequestsAreDroppedAtTheRequestTimeout()
{
    QVERIFY2(startServer({ QStringLiteral("requestTimeoutInSecs = %1").arg(requestTimeoutInSecs) }),
             "vorn-server does not listen.");

    Trickler trickler(port());
    QTRY_COMPARE_WITH_TIMEOUT(trickler.connected(), tricklingConnections, 10000 * slowdown);
    // Past the first five bytes the server reads each request, again at every byte.
    QTRY_COMPARE_WITH_TIMEOUT(trickler.sentAtLeast(6), tricklingConnections, 10000 * slowdown);
    QCOMPARE(trickler.closed(), 0);

    CalculatorSession session(port());
    session.callOnce();
    QTRY_VERIFY_WITH_TIMEOUT(session.answered() == 1 || session.hasEnded(), 10000 * slowdown);
    QVERIFY2(session.answered() == 1, qPrintable(session.describe()));
    qInfo("Good client answered %lld ms after it was made, with %d trickling connections open.",
          session.firstAnswerMs(), tricklingConnections - trickler.closed());
    QVERIFY2(session.firstAnswerMs() < 1000,
             qPrintable(QStringLiteral("answered after %1 ms").arg(session.firstAnswerMs())));
    // Checked again after the answer, so the session was served while every slow connection was
    // still open.
    QCOMPARE(trickler.closed(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(trickler.closed(), tricklingConnections,
                              (requestTimeoutInSecs * 1000 + 10000) * slowdown);
    trickler.stop();
    const std::vector<qint64> afterRequest = trickler.closedAfterRequestMs();
    const std::vector<qint64> afterConnect = trickler.closedAfterConnectMs();
    qInfo("Trickling connections closed %lld ms (first) to %lld ms (last) after their connect "
          "requests, %lld ms (median) to %lld ms (last) after their connects.",
          afterRequest.front(), afterRequest.back(), afterConnect[afterConnect.size() / 2],
          afterConnect.back());
    // The request timer starts when the server accepts, after the client asked to connect and
    // before it saw the connect; a coarse timer may fire up to 5% early.
    const qint64 requestTimeoutMs = requestTimeoutInSecs * 1000;
    // With a timeout of 3 s the earliest close allowed is 3000 * 95 / 100 = 2850 ms.
    QVERIFY2(
        afterRequest.front() >= requestTimeoutMs * 95 / 100,
        qPrintable(
            QStringLiteral("closed %1 ms after the connect request").arg(afterRequest.front())));
    // Measured from the connect, which the client sees after the request; with a slowdown of 1 the
    // limit is 4500 ms.
    QVERIFY2(afterConnect.back() <= requestTimeoutMs + 1500 * slowdown,
             qPrintable(QStringLiteral("closed %1 ms after the connect").arg(afterConnect.back())));
    QCOMPARE(trickler.receivedBytes(), 0);

    const QString timedOut
        = QStringLiteral("Failed to parse HTTP request. Connection timed out after %1 seconds. ")
              .arg(requestTimeoutInSecs);
    QTRY_COMPARE_WITH_TIMEOUT(loggedCount(timedOut), tricklingConnections, 5000 * slowdown);
}

QTEST_GUILESS_MAIN(tst_SlowLoris)
#include "tst_slowloris.moc"
