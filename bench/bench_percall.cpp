// A fixed number of remote slot calls (the sample Calculator's add) against a running server,
// 64 in flight, then exit. With a fixed count, instruction and allocation counters of either
// process (callgrind, dhat) give the work of one call as the difference of two runs divided by
// the difference of their counts, free of the machine's load.
// With --signal each call is an accumulate(1), whose valueChanged signal the server forwards to a
// slot here; a call's work is then the call, its answer and one forwarded signal, and the next
// call goes out when the signal arrives.
//   bench_percall PORT CALLS [--signal]

#include "IRemoteObjectConnection.h"
#include "IRemoteSlotResponse.h"
#include "RemoteObject.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using Vorn::Client::IRemoteObjectConnection;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

constexpr int inFlight = 64;

class Caller : public QObject
{
    Q_OBJECT

public:
    Caller(quint16 port, int calls, bool signalMode)
        : m_remote("Calculator", QUrl(QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(port)))
        , m_calls(calls)
        , m_signalMode(signalMode)
    {
        connect(&m_remote, &RemoteObject::connected, this, [this] {
            if (!m_signalMode) {
                startCalls();
                return;
            }
            m_valueConnection = RemoteObject::connect(&m_remote, SIGNAL(valueChanged(int)), this,
                                                      SLOT(onValue(int)));
            connect(m_valueConnection.data(), &IRemoteObjectConnection::connected, this,
                    &Caller::startCalls);
            connect(m_valueConnection.data(), &IRemoteObjectConnection::failed, this,
                    [](const Vorn::ErrorInfo& error) {
                        std::fprintf(stderr, "signal connection failed: %s\n",
                                     qPrintable(error.description()));
                        QCoreApplication::exit(2);
                    });
        });
        connect(&m_remote, &RemoteObject::error, this, [](const Vorn::ErrorInfo&) {
            std::fprintf(stderr, "remote object failed\n");
            QCoreApplication::exit(2);
        });
    }

public slots:
    // Public: a connection from the remote object reaches a local object's public slots only.
    void onValue(int value)
    {
        // The server's value counts every accumulate(1) this client made.
        if (value != ++m_signalled) {
            std::fprintf(stderr, "signal carried %d, expected %d\n", value, m_signalled);
            QCoreApplication::exit(2);
        }
        finishOne();
    }

private:
    void startCalls()
    {
        for (int i = 0; i < inFlight && m_sent < m_calls; ++i)
            callNext();
    }

    void callNext()
    {
        const int id = m_sent++;
        const QSharedPointer<IRemoteSlotResponse> response = m_signalMode
            ? m_remote.callRemoteSlot("accumulate", qint32(1))
            : m_remote.callRemoteSlot("add", qint32(id), qint32(1));
        connect(response.data(), &IRemoteSlotResponse::responded, this,
                [this, id](const QVariant& value) {
                    if (!m_signalMode && value.toInt() != id + 1)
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
        if (!m_signalMode)
            finishOne();
    }

    void finishOne()
    {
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
    const bool m_signalMode;
    QSharedPointer<IRemoteObjectConnection> m_valueConnection;
    int m_signalled = 0;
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
        std::fprintf(stderr, "usage: bench_percall PORT CALLS [--signal]\n");
        return 2;
    }
    const bool signalMode = argc > 3 && std::strcmp(argv[3], "--signal") == 0;
    Caller caller(quint16(std::atoi(argv[1])), std::atoi(argv[2]), signalMode);
    QTimer::singleShot(600000, [] { QCoreApplication::exit(3); });
    return application.exec();
}

#include "bench_percall.moc"
