#pragma once

// What the load tests share: a real vorn-server process on a configuration the test writes
// (ServerProcess::Scene), the figures that /proc gives about that process, the open-file limit
// of the test process, and sessions of the sample Calculator made with the SDK.

#include "IRemoteSlotResponse.h"
#include "RemoteObject.h"
#include "ServerProcessFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSharedPointer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace LoadTest {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer makes both processes several times slower. Waits for something to happen
// stretch by this factor; what a test asserts as the server's own timing does not.
constexpr bool addressSanitizerBuild = true;
constexpr int slowdown = 4;
#else
constexpr bool addressSanitizerBuild = false;
constexpr int slowdown = 1;
#endif

// Raises the soft open-file limit of this process as far as the hard limit allows; true when it
// then admits at least `needed` descriptors.
inline bool raiseOpenFileLimit(rlim_t needed)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed;
}

// A size field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The processor time a process has used so far, user and system, in milliseconds; -1 when it
// cannot be read.
inline qint64 processorTimeMs(qint64 pid)
{
    const QByteArray stat = ServerProcess::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int afterName = stat.lastIndexOf(')');
    if (afterName < 0)
        return -1;
    // After the name: state (field 3) ... utime (field 14), stime (field 15).
    const QList<QByteArray> fields = stat.mid(afterName + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The open descriptors of a process whose numbers lie below the limit. A process may have
// inherited some above its open-file limit, which take no place below it.
inline int openDescriptorCount(qint64 pid, int limit)
{
    const QStringList entries
        = QDir(QStringLiteral("/proc/%1/fd").arg(pid))
              .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return int(std::count_if(entries.begin(), entries.end(),
                             [limit](const QString& entry) { return entry.toInt() < limit; }));
}

inline QUrl calculatorUrl(quint16 port)
{
    return QUrl(QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(port));
}

// Raw TCP connections to the server, all opened at once. Records when each connected, what it
// received and when the server closed it, in milliseconds since the connections were made.
class RawConnections
{
public:
    RawConnections(quint16 port, int count)
        : m_connections(size_t(count))
    {
        m_clock.start();
        for (size_t index = 0; index < m_connections.size(); ++index) {
            m_connections[index].socket = std::make_unique<QTcpSocket>();
            QTcpSocket* socket = m_connections[index].socket.get();
            QObject::connect(socket, &QTcpSocket::connected, &m_context,
                             [this, index] { m_connections[index].connectedMs = elapsedMs(); });
            QObject::connect(socket, &QTcpSocket::readyRead, &m_context, [this, index] {
                m_connections[index].received += m_connections[index].socket->readAll();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, &m_context,
                             [this, index] { m_connections[index].closedMs = elapsedMs(); });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
    }

    int count() const { return int(m_connections.size()); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    QTcpSocket& socket(int index) { return *m_connections[size_t(index)].socket; }
    bool isOpen(int index) const
    {
        const Connection& connection = m_connections[size_t(index)];
        return connection.connectedMs >= 0 && connection.closedMs < 0;
    }
    qint64 connectedMs(int index) const { return m_connections[size_t(index)].connectedMs; }

    int connected() const
    {
        return int(std::count_if(m_connections.begin(), m_connections.end(),
                                 [](const Connection& c) { return c.connectedMs >= 0; }));
    }

    int closed() const
    {
        return int(std::count_if(m_connections.begin(), m_connections.end(),
                                 [](const Connection& c) { return c.closedMs >= 0; }));
    }

    // When the server closed each connection it has closed, shortest first: since the connect
    // request, or since the client saw its connect. All were requested at once. The client
    // may see its connect long after the server's accept in a busy test process, and a
    // connect request may wait a second or more for the kernel to retry a dropped SYN.
    std::vector<qint64> closedAfterRequestMs() const { return closedAfter(false); }
    std::vector<qint64> closedAfterConnectMs() const { return closedAfter(true); }

    int receivedBytes() const
    {
        int total = 0;
        for (const Connection& connection : m_connections)
            total += connection.received.size();
        return total;
    }

    void abortAll()
    {
        for (Connection& connection : m_connections)
            connection.socket->abort();
    }

private:
    std::vector<qint64> closedAfter(bool sinceConnect) const
    {
        std::vector<qint64> lifetimes;
        for (const Connection& connection : m_connections) {
            if (connection.closedMs >= 0)
                lifetimes.push_back(connection.closedMs
                                    - (sinceConnect ? connection.connectedMs : 0));
        }
        std::sort(lifetimes.begin(), lifetimes.end());
        return lifetimes;
    }

    struct Connection
    {
        std::unique_ptr<QTcpSocket> socket;
        qint64 connectedMs = -1;
        qint64 closedMs = -1;
        QByteArray received;
    };

    QObject m_context;
    QElapsedTimer m_clock;
    std::vector<Connection> m_connections;
};

// A Calculator of the sample object library on a WebSocket connection of its own. Once asked to,
// it calls add with fresh operands, each call as soon as the one before has answered, and checks
// every sum.
class CalculatorSession
{
public:
    explicit CalculatorSession(quint16 port)
        : m_calculator(std::make_unique<Vorn::Client::RemoteObject>(
            "Calculator", calculatorUrl(port), QVariant(),
            QSslConfiguration::defaultConfiguration(), QNetworkProxy(), true))
    {
        m_clock.start();
        QObject::connect(m_calculator.get(), &Vorn::Client::RemoteObject::connected, &m_context,
                         [this] { m_connected = true; });
        QObject::connect(m_calculator.get(), &Vorn::Client::RemoteObject::error, &m_context,
                         [this](const Vorn::ErrorInfo& errorInfo) {
                             m_ended = true;
                             m_error = errorInfo.description();
                         });
    }

    void callRepeatedly()
    {
        m_repeat = true;
        if (!m_callOutstanding)
            callAdd();
    }

    // The call under way still answers.
    void stopCalling() { m_repeat = false; }

    void callOnce()
    {
        m_repeat = false;
        if (!m_callOutstanding)
            callAdd();
    }

    bool isConnected() const { return m_connected && !m_ended; }
    bool hasEnded() const { return m_ended; }
    int answered() const { return m_answered; }
    int wrongAnswers() const { return m_wrongAnswers; }
    int failedCalls() const { return m_failedCalls; }
    // Since the session was made, in milliseconds; -1 before the first answer.
    qint64 firstAnswerMs() const { return m_firstAnswerMs; }

    QString describe() const
    {
        return QStringLiteral("connected %1, ended %2 (%3), %4 answered, %5 wrong, %6 failed")
            .arg(m_connected)
            .arg(m_ended)
            .arg(m_error)
            .arg(m_answered)
            .arg(m_wrongAnswers)
            .arg(m_failedCalls);
    }

private:
    void callAdd()
    {
        const qint32 left = ++m_callCount * 7919;
        const qint32 right = m_callCount;
        // The handle answering now stays alive until the next one does: a handle must not be
        // dropped inside its own signal.
        m_previousResponse = m_response;
        m_response = m_calculator->callRemoteSlot("add", left, right);
        m_callOutstanding = true;
        QObject::connect(m_response.data(), &Vorn::Client::IRemoteSlotResponse::responded,
                         &m_context, [this, left, right](const QVariant& sum) {
                             m_callOutstanding = false;
                             if (sum == QVariant::fromValue(qint32(left + right)))
                                 ++m_answered;
                             else
                                 ++m_wrongAnswers;
                             if (m_firstAnswerMs < 0)
                                 m_firstAnswerMs = m_clock.elapsed();
                             if (m_repeat)
                                 callAdd();
                         });
        QObject::connect(m_response.data(), &Vorn::Client::IRemoteSlotResponse::failed, &m_context,
                         [this](const Vorn::ErrorInfo&) {
                             m_callOutstanding = false;
                             ++m_failedCalls;
                         });
    }

    QObject m_context;
    std::unique_ptr<Vorn::Client::RemoteObject> m_calculator;
    QSharedPointer<Vorn::Client::IRemoteSlotResponse> m_response;
    QSharedPointer<Vorn::Client::IRemoteSlotResponse> m_previousResponse;
    QElapsedTimer m_clock;
    bool m_connected = false;
    bool m_ended = false;
    bool m_repeat = false;
    bool m_callOutstanding = false;
    QString m_error;
    qint32 m_callCount = 0;
    int m_answered = 0;
    int m_wrongAnswers = 0;
    int m_failedCalls = 0;
    qint64 m_firstAnswerMs = -1;
};

// The scene of one load test: the server process with the listener lines given, started in the
// foreground and listening.
class LoadScene : public ServerProcess::Scene
{
protected:
    bool startServer(const QStringList& listenerLines)
    {
        m_configuration.listenerLines = listenerLines;
        return startInForeground(m_configuration) && waitUntilListening(m_configuration.port);
    }

    qint64 serverPid() const { return m_server ? m_server->processId() : 0; }
    quint16 port() const { return m_configuration.port; }
    QStringList logged() const { return ServerProcess::logMessages(m_configuration.logFile); }

    int loggedCount(const QString& start) const
    {
        int count = 0;
        for (const QString& message : logged()) {
            if (message.startsWith(start))
                ++count;
        }
        return count;
    }
};

} // namespace LoadTest
