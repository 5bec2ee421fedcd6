#include "ClientPeer.h"
#include "LoadTestSupport.h"
#include "WebSocketTestFrames.h"

#include <QHash>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <vector>

using namespace LoadTest;
using Vorn::QObjectEndpoint;

namespace {

constexpr int clientCount = 50;
// The time the server gives its connections to close before it aborts them.
constexpr int stopGracePeriodMs = 2500;
constexpr int stuckPingBytes = 24 * 1024 * 1024;

// A client on the protocol layers of the SDK, on a WebSocket the test holds so that it sees the
// close code: it instantiates a Calculator and calls add with fresh operands, each call as soon
// as the one before has answered, checking every sum.
class CallingClient
{
public:
    CallingClient(int index, const QUrl& url)
        : m_index(index)
    {
        QObject::connect(&m_peer, &ClientPeer::disconnected, &m_context,
                         [this] { m_disconnected = true; });
        m_peer.open(url);
        m_endpoint = m_peer.createEndpoint();
        QObject::connect(m_endpoint.data(), &QObjectEndpoint::instantiatedQObject, &m_context,
                         [this] {
                             m_instantiated = true;
                             callAdd();
                         });
        QObject::connect(m_endpoint.data(), &QObjectEndpoint::slotCalled, &m_context,
                         [this](const QByteArray& callId, const QVariant& sum) {
                             const qint32 expected = m_expectedSums.take(callId);
                             sum == QVariant::fromValue(expected) ? ++m_answered : ++m_wrong;
                             callAdd();
                         });
        QObject::connect(m_endpoint.data(), &QObjectEndpoint::slotCallFailed, &m_context,
                         [this](const QByteArray& callId) {
                             m_expectedSums.remove(callId);
                             ++m_failed;
                         });
        m_objectId = ClientPeer::requestInstantiation(m_endpoint, url, QVariant(), "Calculator");
    }

    bool isInstantiated() const { return m_instantiated; }
    bool isDisconnected() const { return m_disconnected; }
    int closeCode() const { return m_peer.closeCode; }
    int answered() const { return m_answered; }
    int wrongAnswers() const { return m_wrong; }
    int failedCalls() const { return m_failed; }
    // Calls sent that neither answered nor failed.
    int unanswered() const { return m_expectedSums.size(); }

private:
    void callAdd()
    {
        if (m_peer.socket->state() != QAbstractSocket::ConnectedState)
            return;
        ++m_callCount;
        const qint32 left = m_index * 1000003 + m_callCount;
        const qint32 right = m_callCount * 31;
        const QByteArray callId = m_endpoint->requestSlotCall(
            m_objectId, "add", { QVariant::fromValue(left), QVariant::fromValue(right) });
        m_expectedSums.insert(callId, left + right);
    }

    QObject m_context;
    ClientPeer m_peer;
    QSharedPointer<QObjectEndpoint> m_endpoint;
    QByteArray m_objectId;
    QHash<QByteArray, qint32> m_expectedSums;
    int m_index;
    qint32 m_callCount = 0;
    int m_answered = 0;
    int m_wrong = 0;
    int m_failed = 0;
    bool m_instantiated = false;
    bool m_disconnected = false;
};

} // namespace

class tst_ShutdownUnderLoad : public QObject, public LoadScene
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stopsWithinTheGracePeriodClosingEveryCallingClientNormally_data();
    void stopsWithinTheGracePeriodClosingEveryCallingClientNormally();
};

void tst_ShutdownUnderLoad::init()
{
    QVERIFY(setUpScene());
}

void tst_ShutdownUnderLoad::cleanup()
{
    tearDownScene();
}

void tst_ShutdownUnderLoad::stopsWithinTheGracePeriodClosingEveryCallingClientNormally_data()
{
    QTest::addColumn<bool>("withStuckClient");

    QTest::newRow("every client answers the close") << false;
    // A client that has asked for much and reads nothing: the server's close waits behind what
    // it still has to send, and the server aborts the connection when the grace period ends.
    QTest::newRow("one client reads nothing") << true;
}

void tst_ShutdownUnderLoad::stopsWithinTheGracePeriodClosingEveryCallingClientNormally()
{
    QFETCH(bool, withStuckClient);
    QVERIFY2(startServer({}), "vorn-server does not listen.");

    QTcpSocket stuckClient;
    if (withStuckClient) {
        stuckClient.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(stuckClient.waitForConnected(5000 * slowdown));
        stuckClient.write(upgradeRequestText());
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += stuckClient.readAll()).contains("\r\n\r\n"),
                                 10000 * slowdown);
        QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
        // Pings whose pongs fill the kernel's buffers and leave megabytes waiting in the
        // server, well below what the server lets wait for a peer.
        stuckClient.setReadBufferSize(1);
        const QByteArray ping = clientPingFrame(QByteArray(125, 'p'));
        QByteArray pings;
        while (pings.size() < stuckPingBytes)
            pings += ping;
        stuckClient.write(pings);
        QTRY_COMPARE_WITH_TIMEOUT(stuckClient.bytesToWrite(), qint64(0), 20000 * slowdown);
    }

    std::vector<std::unique_ptr<CallingClient>> clients;
    for (int index = 0; index < clientCount; ++index)
        clients.push_back(std::make_unique<CallingClient>(index, calculatorUrl(port())));
    const auto count = [&clients](const auto& property) {
        return int(std::count_if(clients.begin(), clients.end(),
                                 [&property](const auto& client) { return property(*client); }));
    };
    QTRY_COMPARE_WITH_TIMEOUT(count([](const CallingClient& c) { return c.isInstantiated(); }),
                              clientCount, 10000 * slowdown);
    // Every client has calls answered before the signal, and goes on calling.
    QTRY_COMPARE_WITH_TIMEOUT(count([](const CallingClient& c) { return c.answered() >= 20; }),
                              clientCount, 20000 * slowdown);

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(pid_t(serverPid()), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->state() == QProcess::NotRunning,
                             (stopGracePeriodMs + 10000) * slowdown);
    const qint64 exitMs = sinceSignal.elapsed();
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(count([](const CallingClient& c) { return c.isDisconnected(); }),
                              clientCount, 10000 * slowdown);
    int answered = 0;
    int failed = 0;
    int unanswered = 0;
    for (const auto& client : clients) {
        answered += client->answered();
        failed += client->failedCalls();
        unanswered += client->unanswered();
    }
    qInfo("Exited %lld ms after SIGTERM; %d calls answered, %d failed, %d unanswered.", exitMs,
          answered, failed, unanswered);
    QVERIFY2(exitMs < stopGracePeriodMs + 1500 * slowdown,
             qPrintable(QStringLiteral("exited %1 ms after SIGTERM").arg(exitMs)));
    // A coarse timer may end the grace period up to 5% early.
    if (withStuckClient) {
        QVERIFY2(exitMs >= stopGracePeriodMs * 95 / 100,
                 qPrintable(QStringLiteral("exited %1 ms after SIGTERM").arg(exitMs)));
    }
    QCOMPARE(count([](const CallingClient& c) { return c.wrongAnswers() > 0; }), 0);
    for (const auto& client : clients)
        QCOMPARE(client->closeCode(), 1000);

    const QStringList logged = this->logged();
    QVERIFY(
        logged.contains(QStringLiteral("Received SIGTERM signal. Shutting down server workers.")));
    QVERIFY(logged.contains(QStringLiteral("Stopped all server workers. Exiting")));
}

QTEST_GUILESS_MAIN(tst_ShutdownUnderLoad)
#include "tst_shutdownunderload.moc"
