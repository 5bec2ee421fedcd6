// Slot calls through the two protocol stacks, side by side with a bare WebSocket binary echo of
// messages of the same size on the same machine and in the same run: round-trip latency (p50,
// p99) and messages per second, sequential and with 64 calls in flight.

#include "BenchSupport.h"
#include "MethodTags.h"
#include "ProtocolStackFixture.h"

#include <QCoreApplication>

#include <cstdio>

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

void print(const char* name, const Bench::Samples& endpointSamples,
           const Bench::Samples& echoSamples)
{
    const Bench::Result endpoint = Bench::summarise(endpointSamples);
    const Bench::Result echo = Bench::summarise(echoSamples);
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
    Bench::EchoPair echo;
    if (objectId.isEmpty() || !echo.open()) {
        std::fprintf(stderr, "The benchmark could not be set up.\n");
        return 1;
    }

    const QVariant number(41);
    const QVariant kibibyte(QByteArray(1024, 'k'));
    const int addFrame = Bench::frameSizeOfCall("add", number);
    const int kibibyteFrame = Bench::frameSizeOfCall("echo", kibibyte);

    // Warm-up of both paths.
    Bench::benchEndpoint(endpoint, objectId, "add", number, 2000, 64);
    echo.run(addFrame, 2000, 64);

    std::printf("%d round trips per case; endpoint frames of %d and %d bytes, echoed at the same "
                "size.\n",
                total, addFrame, kibibyteFrame);
    std::printf("%-26s %9s %9s %11s | %9s %9s %11s | %7s %7s\n", "", "p50 us", "p99 us", "calls/s",
                "echo p50", "echo p99", "echo msg/s", "p50", "rate");
    print("int add(int), sequential",
          Bench::benchEndpoint(endpoint, objectId, "add", number, total, 1),
          echo.run(addFrame, total, 1));
    print("int add(int), 64 in flight",
          Bench::benchEndpoint(endpoint, objectId, "add", number, total, 64),
          echo.run(addFrame, total, 64));
    print("1 KiB echo, sequential",
          Bench::benchEndpoint(endpoint, objectId, "echo", kibibyte, total, 1),
          echo.run(kibibyteFrame, total, 1));
    print("1 KiB echo, 64 in flight",
          Bench::benchEndpoint(endpoint, objectId, "echo", kibibyte, total, 64),
          echo.run(kibibyteFrame, total, 64));
    std::printf("Ratios are endpoint / bare echo: p50 latency (lower is better), rate (higher is "
                "better).\n");
    return 0;
}

#include "bench_endpoint.moc"
