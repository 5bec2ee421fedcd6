// Remote slot calls and remote signals through Vorn::Client::RemoteObject against an in-process
// server, side by side in the same run with the bare protocol endpoint on the same calls and
// with a bare WebSocket binary message of the same size: latency (p50, p99) and rate,
// sequential and with 64 in flight. The client layer adds bookkeeping and event-loop hops, not
// round trips, so it should stay close to the endpoint.

#include "BenchSupport.h"
#include "IRemoteObjectConnection.h"
#include "IRemoteSlotResponse.h"
#include "MethodTags.h"
#include "ProtocolStackFixture.h"
#include "RemoteObject.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Bench::Result;
using Bench::Samples;
using Vorn::Client::IRemoteObjectConnection;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

// The same slots as the endpoint benchmark's class, and a signal for the server-to-client case.
// Qt's meta-object compiler reads "REMOTE_SLOT int" as a return type without tag, so the int is
// spelled qint32; on the wire and in the meta-object it is the same int.
class BenchCalculator : public QObject
{
    Q_OBJECT

public:
    // The connection information is accepted but ignored, and its default lets the class be built
    // without one.
    explicit BenchCalculator(QSharedPointer<Vorn::ConnectionInformation> = {}) { }

    // The value doubles as the sequence number by which benchSignal matches a delivery to its
    // emission.
    void emitTick(int value) { emit tick(value); }

signals:
    REMOTE_SIGNAL void tick(int value);

public slots:
    REMOTE_SLOT qint32 add(int value) { return value + 1; }
    REMOTE_SLOT QByteArray echo(const QByteArray& bytes) { return bytes; }
};

class TickReceiver : public QObject
{
    Q_OBJECT

public:
    // Set only while benchSignal runs and empty otherwise, so onTick has to test it: calling an
    // empty std::function throws.
    std::function<void(int)> received;

public slots:
    void onTick(int value)
    {
        if (received)
            received(value);
    }
};

// Every accepted WebSocket gets the server-role stack over the given registry; the endpoints
// its factory makes are kept for the whole run.
class BenchServer
{
public:
    // The registry is kept by reference and must outlive the server; main declares its publisher
    // first for that reason.
    explicit BenchServer(const Vorn::Server::RemoteObjectRepository& registry)
        : m_listener(QStringLiteral("bench server"), QWebSocketServer::NonSecureMode)
        , m_registry(registry)
    { }

    ~BenchServer()
    {
        // Members are destroyed only after this body, so without the explicit clear the endpoints
        // would still be held here while their stacks are released.
        m_endpoints.clear();
        for (const auto& stack : m_stacks)
            stack->release();
    }

    bool listen()
    {
        // Connected before listening starts, so that no connection can arrive unnoticed.
        QObject::connect(&m_listener, &QWebSocketServer::newConnection, [this] { accept(); });
        // Port 0 lets the system choose a free port, which port() reports once this has succeeded.
        return m_listener.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_listener.serverPort(); }

private:
    void accept()
    {
        while (QWebSocket* socket = m_listener.nextPendingConnection()) {
            // The listener is the parent of the sockets it hands out and would delete them with
            // itself; detached, the socket belongs to the handle kept in the stack.
            socket->setParent(nullptr);
            auto stack = std::make_unique<ProtocolTest::ProtocolStack>();
            stack->socket = ProtocolTest::shareWebSocket(socket);
            stack->assemble(Vorn::CourierRole::ServerRole, m_registry, true);
            // The factory is sender and context at once, so the handler goes away together with
            // it.
            QObject::connect(stack->factory.data(), &Vorn::IQObjectEndpointFactory::newEndpoint,
                             stack->factory.data(),
                             [this](QSharedPointer<Vorn::QObjectEndpoint> endpoint) {
                                 m_endpoints.append(endpoint);
                             });
            // The vector holds pointers, so its growth never moves a stack. The local pointer is
            // null after this.
            m_stacks.push_back(std::move(stack));
        }
    }

    QWebSocketServer m_listener;
    const Vorn::Server::RemoteObjectRepository& m_registry;
    std::vector<std::unique_ptr<ProtocolTest::ProtocolStack>> m_stacks;
    QList<QSharedPointer<Vorn::QObjectEndpoint>> m_endpoints;
};

// Usable inside signal handlers, where no error can be returned to main. std::exit does not
// unwind, so main's local objects are not destroyed.
[[noreturn]] void giveUp(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Each call gets its own response handle, filed under the 4-byte key of its sequence number. The
// response takes the handle out again and reports the key to the driver, which may start the next
// call from within that same handler.
Samples benchRemoteObject(RemoteObject& remoteObject, const char* slot, const QVariant& argument,
                          int total, int inFlight)
{
    Bench::LoadDriver driver(total, inFlight);
    // Keeps each handle alive while its call is outstanding; the local pointer in the send
    // function ends as soon as the call is made.
    QHash<QByteArray, QSharedPointer<IRemoteSlotResponse>> pending;
    // A handle is let go after its own signal has returned, never within it.
    std::vector<QSharedPointer<IRemoteSlotResponse>> answered;
    const Samples result = driver.run([&](int sequence) {
        const QByteArray key = Bench::sequenceKey(sequence);
        const QSharedPointer<IRemoteSlotResponse> response
            = remoteObject.callRemoteSlotInternal(slot, { argument });
        QObject::connect(response.data(), &IRemoteSlotResponse::responded, response.data(),
                         [&, key](const QVariant&) {
                             // Drops the handle of the previous response and parks the current
                             // one, so at most one is held here. Destroying the current one now
                             // would destroy the sender, and this handler with its key, while both
                             // are in use.
                             answered.clear();
                             answered.push_back(pending.take(key));
                             driver.answered(key);
                         });
        // An unanswered key would leave the driver's event loop running forever, so a failure ends
        // the program.
        QObject::connect(response.data(), &IRemoteSlotResponse::failed, response.data(),
                         [](const Vorn::ErrorInfo&) { giveUp("A remote slot call failed."); });
        pending.insert(key, response);
        // The driver files the start time under this key only after the return. A response must
        // therefore come later, through the event loop; one delivered during the call would be
        // ignored as unknown.
        return key;
    });
    return result;
}

// Latency runs from the emission on the server to the local slot's call on the client.
Samples benchSignal(BenchCalculator& instance, TickReceiver& receiver, int total, int inFlight)
{
    Bench::LoadDriver driver(total, inFlight);
    // The tick's value is the sequence number, so both ends build the same key from it. Numbers
    // restart at 1 with each run, which works because a run ends only when all its emissions have
    // been delivered.
    receiver.received = [&driver](int value) { driver.answered(Bench::sequenceKey(value)); };
    const Samples result = driver.run([&](int sequence) {
        instance.emitTick(sequence);
        return Bench::sequenceKey(sequence);
    });
    // The handler refers to the local driver, so it must be gone before this function returns.
    receiver.received = nullptr;
    return result;
}

int frameSizeOfSignal()
{
    // SLOT supplies the leading "1" that frameSizeOfCall adds by hand. The last argument is an id
    // here, where a plain call has an empty array, and it counts towards the size.
    return Bench::frameSizeOfRequest(Vorn::CallSlotRequest(Vorn::generateId(), Vorn::generateId(),
                                                           QByteArray(SLOT(onTick(int))), { 41 },
                                                           Vorn::generateId()));
}

void printHeader()
{
    // Group widths follow from the columns below: 8 + 1 + 8 + 1 + 10 = 28 and 6 + 1 + 6 = 13. The
    // formats in print() must keep the same widths.
    std::printf("%-28s %-28s | %-28s | %-28s | %-13s | %-13s\n", "", "client (RemoteObject)",
                "endpoint", "bare WebSocket", "client/bare", "client/endp.");
    std::printf("%-28s %8s %8s %10s | %8s %8s %10s | %8s %8s %10s | %6s %6s | %6s %6s\n", "",
                "p50 us", "p99 us", "per s", "p50 us", "p99 us", "per s", "p50 us", "p99 us",
                "per s", "p50", "rate", "p50", "rate");
}

// Each case runs in rounds that take turns between the paths, so that a change of the
// machine's load during the run falls on all of them alike.
constexpr int rounds = 4;

struct CaseSamples
{
    Samples client;
    // Stays empty for signals, and then must not go to summarise(), which indexes into the
    // latencies.
    Samples endpoint;
    Samples bare;
};

// The position in the list decides the meaning: client first, bare second, endpoint third if
// present. At least two paths are required.
CaseSamples runCase(const std::vector<std::function<Samples()>>& paths)
{
    std::vector<Samples> joined(paths.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < paths.size(); ++turn) {
            // Rotates the starting path: with three paths the rounds run 0 1 2, then 1 2 0, 2 0 1
            // and 0 1 2 again, so none of them always goes first.
            const size_t path = (turn + size_t(round)) % paths.size();
            // Percentiles are later taken over the pooled latencies of all rounds, and the rate
            // over the sum of their running times, without the other paths' turns.
            joined[path].join(paths[path]());
        }
    }
    CaseSamples samples;
    samples.client = joined[0];
    samples.bare = joined[1];
    if (joined.size() > 2)
        samples.endpoint = joined[2];
    return samples;
}

// A null endpoint prints dashes in its columns and ratios, as for signals.
void print(const char* name, const Result& client, const Result* endpoint, const Result& bare)
{
    std::printf("%-28s %8.1f %8.1f %10.0f | ", name, client.p50Us, client.p99Us, client.perSecond);
    if (endpoint)
        std::printf("%8.1f %8.1f %10.0f | ", endpoint->p50Us, endpoint->p99Us, endpoint->perSecond);
    else
        std::printf("%8s %8s %10s | ", "-", "-", "-");
    // For example, a client p50 of 150 us against a bare 100 us prints 1.50x; a slower client
    // shows a latency ratio above 1 but a rate ratio below 1.
    std::printf("%8.1f %8.1f %10.0f | %5.2fx %5.2fx | ", bare.p50Us, bare.p99Us, bare.perSecond,
                client.p50Us / bare.p50Us, client.perSecond / bare.perSecond);
    if (endpoint)
        std::printf("%5.2fx %5.2fx\n", client.p50Us / endpoint->p50Us,
                    client.perSecond / endpoint->perSecond);
    else
        std::printf("%6s %6s\n", "-", "-");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Anything below 1000 is raised to it, including text that atoi reads as 0.
    const int total = argc > 1 ? qMax(1000, atoi(argv[1])) : 20000;

    ProtocolTest::Publisher publisher;
    ProtocolTest::RegisteredClass<BenchCalculator>* registration
        = publisher.publish<BenchCalculator>(QStringLiteral("/bench"));
    BenchServer server(publisher.registry);
    if (!server.listen())
        giveUp("The benchmark server does not listen.");

    // The fixture has its own publisher, so the instance made through it is not the one that
    // registration reports below.
    ProtocolTest::ProtocolStackFixture stacks;
    stacks.publisher.publish<BenchCalculator>(QStringLiteral("/bench"));
    if (!stacks.open())
        giveUp("The protocol stacks did not connect.");
    QSharedPointer<Vorn::QObjectEndpoint> endpoint = stacks.createClientEndpoint();
    // A missing endpoint yields an empty id, so the single check below covers that failure as well
    // as a failed instantiation.
    const QByteArray objectId = endpoint ? ProtocolTest::ProtocolStackFixture::instantiate(
                                    endpoint, "BenchCalculator", QUrl("vorn://127.0.0.1/bench"))
                                         : QByteArray();
    Bench::EchoPair bare;
    if (objectId.isEmpty() || !bare.open())
        giveUp("The endpoint or the bare echo could not be set up.");

    auto remoteObject = std::make_unique<RemoteObject>(
        "BenchCalculator", QUrl(QStringLiteral("vorn://127.0.0.1:%1/bench").arg(server.port())));
    QSignalSpy remoteObjectConnected(remoteObject.get(), &RemoteObject::connected);
    // The wait runs the event loop, which the in-process server needs too in order to accept the
    // connection and create the instance.
    if (!remoteObjectConnected.wait(5000) || !registration->lastInstance())
        giveUp("The remote object was not instantiated.");
    BenchCalculator& instance = *registration->lastInstance();
    TickReceiver receiver;
    const QSharedPointer<IRemoteObjectConnection> tickConnection = RemoteObject::connect(
        remoteObject.get(), SIGNAL(tick(int)), &receiver, SLOT(onTick(int)));
    QSignalSpy tickConnected(tickConnection.data(), &IRemoteObjectConnection::connected);
    // Ticks emitted before the connection stands might never arrive, and benchSignal would wait
    // for them without end.
    if (!tickConnected.wait(5000))
        giveUp("The remote signal could not be connected.");

    // The variant's type goes into the signature: an int gives "1add(int)", the byte array below
    // "1echo(QByteArray)". It has to match the slot's parameter.
    const QVariant number(41);
    const QVariant kibibyte(QByteArray(1024, 'k'));
    const int addFrame = Bench::frameSizeOfCall("add", number);
    const int kibibyteFrame = Bench::frameSizeOfCall("echo", kibibyte);
    const int signalFrame = frameSizeOfSignal();
    // Integer division: 20000 gives 5000 per round, while 1001 gives 250 and thus 1000 in all,
    // which is why the line printed below multiplies back instead of showing total.
    const int perRound = qMax(1, total / rounds);

    // Warm-up of every path.
    benchRemoteObject(*remoteObject, "add", number, 2000, 64);
    Bench::benchEndpoint(endpoint, objectId, "add", number, 2000, 64);
    bare.run(addFrame, 2000, 64);
    benchSignal(instance, receiver, 2000, 64);
    bare.push(signalFrame, 2000, 64);

    std::printf("%d round trips or deliveries per case and path, in %d rounds; call frames of %d "
                "and %d bytes, signal "
                "frames of %d bytes, the bare messages of the same sizes.\n",
                perRound * rounds, rounds, addFrame, kibibyteFrame, signalFrame);
    printHeader();
    const auto callCase = [&](const char* name, const char* slot, const QVariant& argument,
                              int frame, int inFlight) {
        // The order client, bare, endpoint is the one runCase expects.
        const CaseSamples samples = runCase(
            { [&] { return benchRemoteObject(*remoteObject, slot, argument, perRound, inFlight); },
              [&] { return bare.run(frame, perRound, inFlight); },
              [&] {
                  return Bench::benchEndpoint(endpoint, objectId, slot, argument, perRound,
                                              inFlight);
              } });
        const Result endpointResult = Bench::summarise(samples.endpoint);
        print(name, Bench::summarise(samples.client), &endpointResult,
              Bench::summarise(samples.bare));
    };
    callCase("int add(int), sequential", "add", number, addFrame, 1);
    callCase("int add(int), 64 in flight", "add", number, addFrame, 64);
    callCase("1 KiB echo, sequential", "echo", kibibyte, kibibyteFrame, 1);
    callCase("1 KiB echo, 64 in flight", "echo", kibibyte, kibibyteFrame, 64);
    const auto signalCase = [&](const char* name, int inFlight) {
        const CaseSamples samples
            = runCase({ [&] { return benchSignal(instance, receiver, perRound, inFlight); },
                        [&] { return bare.push(signalFrame, perRound, inFlight); } });
        print(name, Bench::summarise(samples.client), nullptr, Bench::summarise(samples.bare));
    };
    signalCase("signal(int), sequential", 1);
    signalCase("signal(int), 64 in flight", 64);
    std::printf("Slot calls: round trips, the bare case an echo. Signals: server emission to the "
                "client's slot, the bare case a one-way message from server to client (the "
                "protocol also answers each delivery). Ratios: p50 latency (lower is better), "
                "rate (higher is better).\n");

    // The object was declared before the receiver and the connection handle and would otherwise
    // outlive them; here it ends while they, the server and the publisher still exist.
    remoteObject.reset();
    return 0;
}

#include "bench_client.moc"
