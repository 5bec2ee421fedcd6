#pragma once

#include "ConnectionInfo.h"
#include "ConnectionSettings.h"
#include "ErrorInfo.h"

#include <QBasicTimer>
#include <QDeadlineTimer>
#include <QObject>
#include <QSharedPointer>

#include <optional>

class QTcpSocket;
class QWebSocket;

namespace Vorn::Server {

// One upgraded WebSocket with the TCP or TLS socket beneath it. Its one timer gives a message
// requestTimeoutInSecs from its first byte to arrive whole, and an idle connection
// connectionTimeoutInSecs until the next message; either time-out aborts the raw socket.
class WebSocketConnection : public QObject
{
    Q_OBJECT

public:
    // Both sockets must be set. The raw socket is the one the WebSocket was built on; the
    // WebSocket is not yet given to anyone else.
    WebSocketConnection(QSharedPointer<QTcpSocket> rawSocket, QSharedPointer<QWebSocket> webSocket,
                        const Vorn::ConnectionInfo& connectionInfo,
                        const ConnectionSettings& settings);
    ~WebSocketConnection() override;

    // The accepted socket (a QSslSocket with TLS), deleted once it has disconnected.
    QSharedPointer<QTcpSocket> rawSocket() const { return m_rawSocket; }
    // Closed with code 1000 and deleted once disconnected when its last holder lets go.
    QSharedPointer<QWebSocket> webSocket() const { return m_webSocket; }
    // The accepted connection's addresses with the proxy headers applied.
    const Vorn::ConnectionInfo& connectionInfo() const { return m_connectionInfo; }
    const ConnectionSettings& settings() const { return m_settings; }
    // Once one of the limits has aborted the connection: RequestTimeoutError or
    // ConnectionTimeoutError, the cause its handler reports. Null before.
    const std::optional<Vorn::ErrorInfo>& timeoutError() const { return m_timeoutError; }

    void onSocketReadyRead();
    void onMessageReceived();
    void onTimeout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum Mode { IdleMode = 0, RequestMode = 1 };

    void onSocketBytesProcessed();
    void onFrameReceived(bool isLastFrame);
    void startRequestTime();
    void startIdleTime();
    void startLimit(Mode mode, int seconds);

    QSharedPointer<QTcpSocket> m_rawSocket;
    QSharedPointer<QWebSocket> m_webSocket;
    int m_mode = RequestMode;
    // A data frame that does not end its message has arrived; the message is still underway.
    bool m_messageUnderway = false;
    bool m_bytesProcessedQueued = false;
    // The limit running now, and the one the timer was started for. A message moves the
    // deadline; the timer is started again only when the new deadline comes before the one it
    // waits for, and when it fires early it waits on for what is left, so that a connection under
    // load does not re-register a timer for every message.
    QDeadlineTimer m_deadline { QDeadlineTimer::Forever };
    QDeadlineTimer m_timerDeadline { QDeadlineTimer::Forever };
    // Single-shot; a timer of this object's own rather than a QTimer, one object and one
    // connection fewer per connection.
    QBasicTimer m_timer;
    Vorn::ConnectionInfo m_connectionInfo;
    ConnectionSettings m_settings;
    std::optional<Vorn::ErrorInfo> m_timeoutError;
};

} // namespace Vorn::Server
