// A fixed number of remote slot calls (the sample Calculator's add) against a running server,
// 64 in flight, then exit. With a fixed count, instruction and allocation counters of either
// process (callgrind, dhat) give the work of one call as the difference of two runs divided by
// the difference of their counts, free of the machine's load.
//   bench_percall PORT CALLS

#include "IRemoteSlotResponse.h"
#include "RemoteObject.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

constexpr int inFlight = 64;

class Caller : public QObject
{
public:
    Caller(quint16 port, int calls)
        : m_remote("Calculator", QUrl(QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(port)))
        , m_calls(calls)
    {
        connect(&m_remote, &RemoteObject::connected, this, [this] {
            for (int i = 0; i < inFlight && m_sent < m_calls; ++i)
                callNext();
        });
        connect(&m_remote, &RemoteObject::error, this, [](const Vorn::ErrorInfo&) {
            std::fprintf(stderr, "remote object failed\n");
            QCoreApplication::exit(2);
        });
    }

private:
    void callNext()
    {
        const int id = m_sent++;
        const QSharedPointer<IRemoteSlotResponse> response
            = m_remote.callRemoteSlot("add", qint32(id), qint32(1));
        connect(response.data(), &IRemoteSlotResponse::responded, this,
                [this, id](const QVariant& value) {
                    if (value.toInt() != id + 1)
                        QCoreApplication::exit(2);
                    answered(id);
                });
        connect(response.data(), &IRemoteSlotResponse::failed, this,
                [](const Vorn::ErrorInfo&) { QCoreApplication::exit(2); });
        m_pending.insert(id, response);
    }

    void answered(int id)
    {
        // A handle is let go after its own signal has returned, never within it.
        m_released.clear();
        m_released.push_back(m_pending.take(id));
        if (++m_answered == m_calls) {
            std::printf("%d calls answered\n", m_answered);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return;
        }
        if (m_sent < m_calls)
            callNext();
    }

    RemoteObject m_remote;
    const int m_calls;
    int m_sent = 0;
    int m_answered = 0;
    QHash<int, QSharedPointer<IRemoteSlotResponse>> m_pending;
    std::vector<QSharedPointer<IRemoteSlotResponse>> m_released;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_percall PORT CALLS\n");
        return 2;
    }
    Caller caller(quint16(std::atoi(argv[1])), std::atoi(argv[2]));
    QTimer::singleShot(600000, [] { QCoreApplication::exit(3); });
    return application.exec();
}
