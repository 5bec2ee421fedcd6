// Courier echo against a bare QWebSocket echo over loopback: round-trip latency (one value in
// flight) and frames per second (64 values in flight), for small and large values, with and
// without compression. The echoing end runs in a thread of its own. Both ends give their couriers
// the TCP socket beneath the WebSocket, as the server and the client library do.
//
// For compression the benchmark also times zlib alone on the same work, in the same run: the
// deflate and inflate (each with its reset, as the courier does them) of the value's own
// serialisation, twice each per round trip. A compressed round trip should cost about the plain
// one plus that.

#include "DeleteWebSocketLater.h"
#include "StreamCompressor.h"
#include "WebSocketBasedQVariantCourier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSemaphore>
#include <QSharedPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using Vorn::CourierRole;
using Vorn::WebSocketBasedQVariantCourier;

namespace {

enum class Mode { Bare, Courier, CompressedCourier };

QSharedPointer<QWebSocket> shareSocket(QWebSocket* socket)
{
    return QSharedPointer<QWebSocket>(socket, &Vorn::deleteWebSocketLater);
}

// Lives in the echo thread: answers every message of every connection with the same content.
// Like the server, it accepts the TCP connection itself and hands it to the WebSocket server, so
// that it knows the TCP socket of each WebSocket.
class EchoServer : public QObject
{
public:
    explicit EchoServer(Mode mode)
        : m_mode(mode)
        , m_server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode)
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, &EchoServer::onNewTcpConnection);
        connect(&m_server, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
    }

    quint16 port() const { return m_listener.serverPort(); }

private:
    void onNewTcpConnection()
    {
        while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
            m_tcpSockets.append(socket);
            m_server.handleConnection(socket);
        }
    }

    void onNewConnection()
    {
        QSharedPointer<QWebSocket> socket = shareSocket(m_server.nextPendingConnection());
        m_sockets.push_back(socket);
        QWebSocket* raw = socket.data();
        if (m_mode == Mode::Bare) {
            connect(raw, &QWebSocket::binaryMessageReceived, raw,
                    [raw](const QByteArray& message) { raw->sendBinaryMessage(message); });
            return;
        }
        auto courier = std::make_shared<WebSocketBasedQVariantCourier>(
            socket, CourierRole::ServerRole, m_mode == Mode::CompressedCourier, 0);
        // One connection at a time: the WebSocket just upgraded runs on the oldest TCP socket.
        if (!m_tcpSockets.isEmpty())
            courier->setTransportSocket(m_tcpSockets.takeFirst());
        WebSocketBasedQVariantCourier* rawCourier = courier.get();
        connect(rawCourier, &WebSocketBasedQVariantCourier::receivedQVariant, rawCourier,
                [rawCourier](const QVariant& value) { rawCourier->sendQVariant(value); });
        m_couriers.push_back(courier);
    }

    Mode m_mode;
    QTcpServer m_listener;
    QWebSocketServer m_server;
    QList<QPointer<QTcpSocket>> m_tcpSockets;
    std::vector<QSharedPointer<QWebSocket>> m_sockets;
    std::vector<std::shared_ptr<WebSocketBasedQVariantCourier>> m_couriers;
};

class EchoThread
{
public:
    explicit EchoThread(Mode mode)
    {
        QSemaphore ready;
        m_thread.reset(QThread::create([this, mode, &ready]() {
            {
                EchoServer server(mode);
                m_port = server.port();
                QEventLoop loop;
                m_loop = &loop;
                ready.release();
                QMetaObject::invokeMethod(
                    &loop, [&ready]() { ready.release(); }, Qt::QueuedConnection);
                loop.exec();
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }));
        m_thread->start();
        ready.acquire(2);
    }

    ~EchoThread()
    {
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        m_thread->wait();
    }

    quint16 port() const { return m_port; }

private:
    std::unique_ptr<QThread> m_thread;
    QEventLoop* m_loop = nullptr;
    quint16 m_port = 0;
};

// The client end of one connection, in the main thread.
class Client
{
public:
    Client(Mode mode, quint16 port)
        : m_socket(shareSocket(new QWebSocket))
    {
        if (mode == Mode::Bare) {
            QObject::connect(m_socket.data(), &QWebSocket::binaryMessageReceived,
                             [this](const QByteArray&) { m_onReceived(); });
        } else {
            m_courier.reset(
                new WebSocketBasedQVariantCourier(m_socket, CourierRole::ClientRole, false, 0));
            QObject::connect(m_courier.data(), &WebSocketBasedQVariantCourier::receivedQVariant,
                             [this](const QVariant&) { m_onReceived(); });
        }
        QEventLoop loop;
        QObject::connect(m_socket.data(), &QWebSocket::connected, &loop, &QEventLoop::quit);
        m_socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        // As the client library does, with the TCP socket that the WebSocket makes as it opens.
        if (m_courier)
            m_courier->setTransportSocket(
                m_socket->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly));
        loop.exec();
    }

    void setPayload(const QByteArray& payload)
    {
        m_payload = payload;
        m_value = QVariant(payload);
    }

    void send()
    {
        if (m_courier)
            m_courier->sendQVariant(m_value);
        else
            m_socket->sendBinaryMessage(m_payload);
    }

    // Runs until done() is called from the receive handler.
    void run(std::function<void()> onReceived, std::function<void()> start)
    {
        QEventLoop loop;
        m_onReceived = [&]() {
            onReceived();
            if (m_done)
                loop.quit();
        };
        m_done = false;
        QTimer::singleShot(0, start);
        loop.exec();
        m_onReceived = [] {};
    }

    void done() { m_done = true; }

private:
    QSharedPointer<QWebSocket> m_socket;
    QSharedPointer<WebSocketBasedQVariantCourier> m_courier;
    QByteArray m_payload;
    QVariant m_value;
    std::function<void()> m_onReceived = [] {};
    bool m_done = false;
};

struct Result
{
    double p50Us = 0;
    double p99Us = 0;
    double framesPerSecond = 0;
};

Result measure(Mode mode, const QByteArray& payload, int roundTrips, int frames)
{
    EchoThread echo(mode);
    Client client(mode, echo.port());
    client.setPayload(payload);

    // Warm-up, which also waits out the handshake.
    int remaining = 200;
    client.run(
        [&]() {
            if (--remaining == 0)
                client.done();
            else
                client.send();
        },
        [&]() { client.send(); });

    std::vector<qint64> latencies;
    latencies.reserve(size_t(roundTrips));
    QElapsedTimer clock;
    client.run(
        [&]() {
            latencies.push_back(clock.nsecsElapsed());
            if (int(latencies.size()) == roundTrips) {
                client.done();
                return;
            }
            clock.start();
            client.send();
        },
        [&]() {
            clock.start();
            client.send();
        });
    std::sort(latencies.begin(), latencies.end());

    const int inFlight = 64;
    int sent = 0;
    int received = 0;
    QElapsedTimer total;
    client.run(
        [&]() {
            if (++received == frames) {
                client.done();
                return;
            }
            if (sent < frames) {
                ++sent;
                client.send();
            }
        },
        [&]() {
            total.start();
            for (; sent < inFlight; ++sent)
                client.send();
        });
    const double seconds = double(total.nsecsElapsed()) / 1e9;

    Result result;
    result.p50Us = double(latencies[latencies.size() / 2]) / 1000.0;
    result.p99Us = double(latencies[latencies.size() * 99 / 100]) / 1000.0;
    result.framesPerSecond = double(frames) / seconds;
    return result;
}

// zlib on its own, set up as the courier's per-thread codec, doing the courier's work for one
// value: the p50 over many repetitions of one deflate and of one inflate, each with its reset.
struct ZlibTimes
{
    double deflateUs = 0;
    double inflateUs = 0;
    // Two of each per round trip: the client's request and the echo's answer.
    double roundTripUs() const { return 2 * (deflateUs + inflateUs); }
};

double medianUs(std::vector<qint64>& nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1000.0;
}

ZlibTimes measureZlib(const QByteArray& payload, int repetitions)
{
    const QByteArray* serialised
        = Vorn::StreamCompressor::localInstance(1)->serialise(QVariant(payload));
    const QByteArray input = serialised ? *serialised : QByteArray();

    z_stream deflater {};
    z_stream inflater {};
    deflateInit2(&deflater, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    inflateInit2(&inflater, 15);
    QByteArray compressed(int(deflateBound(&deflater, uLong(input.size()))), '\0');
    QByteArray inflated(input.size() + 1024, '\0');

    std::vector<qint64> deflateTimes;
    std::vector<qint64> inflateTimes;
    QElapsedTimer clock;
    int compressedSize = 0;
    for (int i = 0; i < repetitions; ++i) {
        clock.start();
        deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        deflater.avail_in = uInt(input.size());
        deflater.next_out = reinterpret_cast<Bytef*>(compressed.data());
        deflater.avail_out = uInt(compressed.size());
        deflate(&deflater, Z_FINISH);
        compressedSize = int(deflater.total_out);
        deflateReset(&deflater);
        deflateTimes.push_back(clock.nsecsElapsed());

        clock.start();
        inflater.next_in = reinterpret_cast<Bytef*>(compressed.data());
        inflater.avail_in = uInt(compressedSize);
        inflater.next_out = reinterpret_cast<Bytef*>(inflated.data());
        inflater.avail_out = uInt(inflated.size());
        inflate(&inflater, Z_FINISH);
        inflateReset(&inflater);
        inflateTimes.push_back(clock.nsecsElapsed());
    }
    deflateEnd(&deflater);
    inflateEnd(&inflater);
    return { medianUs(deflateTimes), medianUs(inflateTimes) };
}

QByteArray makePayload(int size)
{
    // Text-like bytes that deflate shrinks to about half.
    QByteArray payload(size, '\0');
    quint32 state = 12345;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        payload[i] = char('a' + (state >> 16) % 16);
    }
    return payload;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);

    struct Case
    {
        const char* name;
        int size;
        int roundTrips;
        int frames;
    };
    const Case cases[] = { { "64 B", 64, 20000, 200000 },
                           { "1 KiB", 1024, 10000, 100000 },
                           { "64 KiB", 64 * 1024, 400, 2000 } };

    // Optional, for profiling one configuration: a value size and bare, plain or compressed.
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3) {
        const int size = arguments.at(1).toInt();
        const QString modeName = arguments.at(2);
        const Mode mode = modeName == QLatin1String("bare") ? Mode::Bare
            : modeName == QLatin1String("plain")            ? Mode::Courier
                                                            : Mode::CompressedCourier;
        const Result result = measure(mode, makePayload(size), 20000, 200000);
        std::printf("%d B %s: p50 %.1f us, p99 %.1f us, %.0f frames/s\n", size,
                    qPrintable(modeName), result.p50Us, result.p99Us, result.framesPerSecond);
        return 0;
    }

    std::printf("%-8s %-11s | %10s %10s %12s | %10s %10s %12s | %8s %8s | %9s %11s\n", "value",
                "courier", "p50 us", "p99 us", "frames/s", "bare p50", "bare p99", "bare fr/s",
                "p50 x", "fr/s x", "zlib us", "x plain+zl");
    // The machine may be shared: each figure is the best of a few interleaved runs.
    const int runs = 3;
    auto best = [](Result& kept, const Result& next) {
        kept.p50Us = kept.p50Us == 0 ? next.p50Us : std::min(kept.p50Us, next.p50Us);
        kept.p99Us = kept.p99Us == 0 ? next.p99Us : std::min(kept.p99Us, next.p99Us);
        kept.framesPerSecond = std::max(kept.framesPerSecond, next.framesPerSecond);
    };
    for (const Case& c : cases) {
        const QByteArray payload = makePayload(c.size);
        Result bare;
        Result plain;
        Result compressed;
        ZlibTimes zlib;
        for (int run = 0; run < runs; ++run) {
            best(bare, measure(Mode::Bare, payload, c.roundTrips, c.frames));
            best(plain, measure(Mode::Courier, payload, c.roundTrips, c.frames));
            best(compressed, measure(Mode::CompressedCourier, payload, c.roundTrips, c.frames));
            const ZlibTimes next = measureZlib(payload, c.roundTrips);
            if (run == 0 || next.roundTripUs() < zlib.roundTripUs())
                zlib = next;
        }
        for (Mode mode : { Mode::Courier, Mode::CompressedCourier }) {
            const Result& courier = mode == Mode::Courier ? plain : compressed;
            std::printf("%-8s %-11s | %10.1f %10.1f %12.0f | %10.1f %10.1f %12.0f | %8.2f %8.2f",
                        c.name, mode == Mode::Courier ? "plain" : "compressed", courier.p50Us,
                        courier.p99Us, courier.framesPerSecond, bare.p50Us, bare.p99Us,
                        bare.framesPerSecond, courier.p50Us / bare.p50Us,
                        courier.framesPerSecond / bare.framesPerSecond);
            // The compressed round trip against the plain one plus zlib's own time for the
            // same two deflates and two inflates.
            if (mode == Mode::CompressedCourier)
                std::printf(" | %9.1f %11.2f\n", zlib.roundTripUs(),
                            courier.p50Us / (plain.p50Us + zlib.roundTripUs()));
            else
                std::printf(" | %9s %11s\n", "", "");
            std::fflush(stdout);
        }
        std::printf("%-8s zlib alone: deflate %.1f us, inflate %.1f us per value\n", c.name,
                    zlib.deflateUs, zlib.inflateUs);
        std::fflush(stdout);
    }
    return 0;
}
