#pragma once

// What the round-trip benchmarks share: latency statistics, a driver that keeps a number of
// requests in flight, the size of the WebSocket message that carries a slot call, and a bare
// WebSocket binary echo on 127.0.0.1 to hold the protocol's numbers against.

#include "CallSlotRequest.h"
#include "DataStream.h"
#include "Ids.h"
#include "Message.h"
#include "QObjectEndpoint.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <functional>
#include <vector>

namespace Bench {

struct Result
{
    double p50Us = 0;
    double p99Us = 0;
    double perSecond = 0;
};

// The latencies of a run and the time it took; runs of one case may be joined.
struct Samples
{
    std::vector<qint64> latenciesNs;
    qint64 elapsedNs = 0;

    void join(const Samples& other)
    {
        latenciesNs.insert(latenciesNs.end(), other.latenciesNs.begin(), other.latenciesNs.end());
        elapsedNs += other.elapsedNs;
    }
};

inline Result summarise(Samples samples)
{
    std::vector<qint64>& latenciesNs = samples.latenciesNs;
    std::sort(latenciesNs.begin(), latenciesNs.end());
    Result result;
    result.p50Us = latenciesNs[latenciesNs.size() / 2] / 1000.0;
    result.p99Us = latenciesNs[latenciesNs.size() * 99 / 100] / 1000.0;
    result.perSecond = latenciesNs.size() * 1e9 / double(samples.elapsedNs);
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

    template<typename Send> Samples run(Send send)
    {
        m_send = send;
        m_clock.start();
        for (int i = 0; i < m_inFlight && m_sent < m_total; ++i)
            sendOne();
        m_loop.exec();
        return Samples { m_latencies, m_clock.nsecsElapsed() };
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

// The 4-byte key of a round trip, made from its sequence number.
inline QByteArray sequenceKey(int sequence)
{
    return QByteArray(reinterpret_cast<const char*>(&sequence), 4);
}

inline Samples benchEndpoint(QSharedPointer<Vorn::QObjectEndpoint> endpoint,
                             const QByteArray& objectId, const char* slot, const QVariant& argument,
                             int total, int inFlight)
{
    LoadDriver driver(total, inFlight);
    const auto connection
        = QObject::connect(endpoint.data(), &Vorn::QObjectEndpoint::slotCalled,
                           [&driver](const QByteArray& slotCallId, const QVariant&, bool) {
                               driver.answered(slotCallId);
                           });
    const Samples result
        = driver.run([&](int) { return endpoint->requestSlotCall(objectId, slot, { argument }); });
    QObject::disconnect(connection);
    return result;
}

// The size of the WebSocket message that carries one request: MAC (40 hexadecimal characters of
// SHA-1), flag byte, and the serialised request inside its messenger envelope.
inline int frameSizeOfRequest(const Vorn::CallSlotRequest& request)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Vorn::DataStream stream(&buffer);
    stream << QVariant::fromValue(Vorn::Message(Vorn::generateId(), QVariant::fromValue(request)));
    return 40 + 1 + int(buffer.data().size());
}

inline int frameSizeOfCall(const char* slot, const QVariant& argument)
{
    const QByteArray signature = QByteArray("1") + slot + "(" + argument.typeName() + ")";
    return frameSizeOfRequest(Vorn::CallSlotRequest(Vorn::generateId(), Vorn::generateId(),
                                                    signature, { argument }, QByteArray()));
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
    Samples run(int messageSize, int total, int inFlight)
    {
        return measure(&m_client, messageSize, total, inFlight);
    }

    // One way, server to client: the latency runs from the server's send to the client's
    // receipt.
    Samples push(int messageSize, int total, int inFlight)
    {
        return measure(m_served, messageSize, total, inFlight);
    }

private:
    // Sends from the given end; the client receives what comes back or is pushed to it.
    Samples measure(QWebSocket* sender, int messageSize, int total, int inFlight)
    {
        LoadDriver driver(total, inFlight);
        QByteArray message(qMax(messageSize, 4), 'x');
        const auto connection = QObject::connect(
            &m_client, &QWebSocket::binaryMessageReceived,
            [&driver](const QByteArray& received) { driver.answered(received.left(4)); });
        const Samples result = driver.run([&](int sequence) {
            const QByteArray key = sequenceKey(sequence);
            message.replace(0, 4, key);
            sender->sendBinaryMessage(message);
            return key;
        });
        QObject::disconnect(connection);
        return result;
    }

    QWebSocketServer m_server;
    QWebSocket m_client;
    QWebSocket* m_served = nullptr;
};

} // namespace Bench
