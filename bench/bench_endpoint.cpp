// Slot calls through the two protocol stacks, side by side with a bare WebSocket binary echo of
// messages of the same size on the same machine and in the same run: round-trip latency (p50,
// p99) and messages per second, sequential and with 64 calls in flight.

#include "CallSlotRequest.h"
#include "DataStream.h"
#include "Ids.h"
#include "Message.h"
#include "MethodTags.h"
#include "ProtocolStackFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Qt's meta-object compiler reads "REMOTE_SLOT int" as a return type without tag, so the int
// is spelled qint32; on the wire and in the meta-object it is the same int.
class BenchCalculator : public QObject
{
    Q_OBJECT

public:
    explicit BenchCalculator(QSharedPointer<Vorn::ConnectionInformation> = {}) { }

public slots:
    REMOTE_SLOT qint32 add(int value) { return value + 1; }
    REMOTE_SLOT QByteArray echo(const QByteArray& bytes) { return bytes; }
};

struct Result
{
    double p50Us = 0;
    double p99Us = 0;
    double perSecond = 0;
};

Result summarise(std::vector<qint64>& latenciesNs, qint64 elapsedNs)
{
    std::sort(latenciesNs.begin(), latenciesNs.end());
    Result result;
    result.p50Us = latenciesNs[latenciesNs.size() / 2] / 1000.0;
    result.p99Us = latenciesNs[latenciesNs.size() * 99 / 100] / 1000.0;
    result.perSecond = latenciesNs.size() * 1e9 / double(elapsedNs);
    return result;
}

// Keeps `inFlight` requests outstanding until `total` have been answered. `send` starts one and
// returns its key; `answered` is called with the key of each answer.
class LoadDriver
{
public:
    LoadDriver(int total, int inFlight)
        : m_total(total)
        , m_inFlight(inFlight)
    {
        m_latencies.reserve(total);
    }

    template<typename Send> Result run(Send send)
    {
        m_send = send;
        m_clock.start();
        for (int i = 0; i < m_inFlight && m_sent < m_total; ++i)
            sendOne();
        m_loop.exec();
        return summarise(m_latencies, m_clock.nsecsElapsed());
    }

    void answered(const QByteArray& key)
    {
        const auto it = m_started.find(key);
        if (it == m_started.end())
            return;
        m_latencies.push_back(m_clock.nsecsElapsed() - it.value());
        m_started.erase(it);
        if (int(m_latencies.size()) == m_total) {
            m_loop.quit();
            return;
        }
        if (m_sent < m_total)
            sendOne();
    }

private:
    void sendOne()
    {
        const qint64 start = m_clock.nsecsElapsed();
        ++m_sent;
        m_started.insert(m_send(m_sent), start);
    }

    int m_total;
    int m_inFlight;
    int m_sent = 0;
    std::function<QByteArray(int)> m_send;
    QHash<QByteArray, qint64> m_started;
    std::vector<qint64> m_latencies;
    QElapsedTimer m_clock;
    QEventLoop m_loop;
};

Result benchEndpoint(QSharedPointer<Vorn::QObjectEndpoint> endpoint, const QByteArray& objectId,
                     const char* slot, const QVariant& argument, int total, int inFlight)
{
    LoadDriver driver(total, inFlight);
    const auto connection
        = QObject::connect(endpoint.data(), &Vorn::QObjectEndpoint::slotCalled,
                           [&driver](const QByteArray& slotCallId, const QVariant&, bool) {
                               driver.answered(slotCallId);
                           });
    const Result result
        = driver.run([&](int) { return endpoint->requestSlotCall(objectId, slot, { argument }); });
    QObject::disconnect(connection);
    return result;
}

// The size of the WebSocket message that carries one call: MAC (40 hexadecimal characters of
// SHA-1), flag byte, and the serialised request inside its messenger envelope.
int frameSizeOfCall(const char* slot, const QVariant& argument)
{
    const QByteArray signature = QByteArray("1") + slot + "(" + argument.typeName() + ")";
    const Vorn::CallSlotRequest request(Vorn::generateId(), Vorn::generateId(), signature,
                                        { argument }, QByteArray());
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Vorn::DataStream stream(&buffer);
    stream << QVariant::fromValue(Vorn::Message(Vorn::generateId(), QVariant::fromValue(request)));
    return 40 + 1 + int(buffer.data().size());
}

class EchoPair
{
public:
    EchoPair()
        : m_server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode)
    { }

    bool open()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            m_served = m_server.nextPendingConnection();
            QObject::connect(
                m_served, &QWebSocket::binaryMessageReceived,
                [this](const QByteArray& message) { m_served->sendBinaryMessage(message); });
        });
        QEventLoop loop;
        QObject::connect(&m_client, &QWebSocket::connected, &loop, &QEventLoop::quit);
        m_client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort())));
        loop.exec();
        return QTest::qWaitFor([this] { return m_served != nullptr; }, 5000);
    }

    // Each message starts with a 4-byte sequence number, the key of its round trip.
    Result run(int messageSize, int total, int inFlight)
    {
        LoadDriver driver(total, inFlight);
        QByteArray message(qMax(messageSize, 4), 'x');
        const auto connection = QObject::connect(
            &m_client, &QWebSocket::binaryMessageReceived,
            [&driver](const QByteArray& echoed) { driver.answered(echoed.left(4)); });
        const Result result = driver.run([&](int sequence) {
            const QByteArray key(reinterpret_cast<const char*>(&sequence), 4);
            message.replace(0, 4, key);
            m_client.sendBinaryMessage(message);
            return key;
        });
        QObject::disconnect(connection);
        return result;
    }

private:
    QWebSocketServer m_server;
    QWebSocket m_client;
    QWebSocket* m_served = nullptr;
};

void print(const char* name, const Result& endpoint, const Result& echo)
{
    std::printf("%-26s %9.1f %9.1f %11.0f | %9.1f %9.1f %11.0f | %6.2fx %6.2fx\n", name,
                endpoint.p50Us, endpoint.p99Us, endpoint.perSecond, echo.p50Us, echo.p99Us,
                echo.perSecond, endpoint.p50Us / echo.p50Us, endpoint.perSecond / echo.perSecond);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int total = argc > 1 ? qMax(1000, atoi(argv[1])) : 20000;

    ProtocolTest::ProtocolStackFixture stacks;
    stacks.publisher.publish<BenchCalculator>(QStringLiteral("/bench"));
    if (!stacks.open()) {
        std::fprintf(stderr, "The protocol stacks did not connect.\n");
        return 1;
    }
    QSharedPointer<Vorn::QObjectEndpoint> endpoint = stacks.createClientEndpoint();
    const QByteArray objectId = endpoint ? ProtocolTest::ProtocolStackFixture::instantiate(
                                    endpoint, "BenchCalculator", QUrl("vorn://127.0.0.1/bench"))
                                         : QByteArray();
    EchoPair echo;
    if (objectId.isEmpty() || !echo.open()) {
        std::fprintf(stderr, "The benchmark could not be set up.\n");
        return 1;
    }

    const QVariant number(41);
    const QVariant kibibyte(QByteArray(1024, 'k'));
    const int addFrame = frameSizeOfCall("add", number);
    const int kibibyteFrame = frameSizeOfCall("echo", kibibyte);

    // Warm-up of both paths.
    benchEndpoint(endpoint, objectId, "add", number, 2000, 64);
    echo.run(addFrame, 2000, 64);

    std::printf("%d round trips per case; endpoint frames of %d and %d bytes, echoed at the same "
                "size.\n",
                total, addFrame, kibibyteFrame);
    std::printf("%-26s %9s %9s %11s | %9s %9s %11s | %7s %7s\n", "", "p50 us", "p99 us", "calls/s",
                "echo p50", "echo p99", "echo msg/s", "p50", "rate");
    print("int add(int), sequential", benchEndpoint(endpoint, objectId, "add", number, total, 1),
          echo.run(addFrame, total, 1));
    print("int add(int), 64 in flight", benchEndpoint(endpoint, objectId, "add", number, total, 64),
          echo.run(addFrame, total, 64));
    print("1 KiB echo, sequential", benchEndpoint(endpoint, objectId, "echo", kibibyte, total, 1),
          echo.run(kibibyteFrame, total, 1));
    print("1 KiB echo, 64 in flight",
          benchEndpoint(endpoint, objectId, "echo", kibibyte, total, 64),
          echo.run(kibibyteFrame, total, 64));
    std::printf("Ratios are endpoint / bare echo: p50 latency (lower is better), rate (higher is "
                "better).\n");
    return 0;
}

#include "bench_endpoint.moc"
