#include "WebSocketConnection.h"

#include "TimerInterval.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <limits>

namespace Vorn::Server {

WebSocketConnection::WebSocketConnection(QSharedPointer<QTcpSocket> rawSocket,
                                         QSharedPointer<QWebSocket> webSocket,
                                         const Vorn::ConnectionInfo& connectionInfo,
                                         const ConnectionSettings& settings)
    : m_rawSocket(std::move(rawSocket))
    , m_webSocket(std::move(webSocket))
    , m_mode(RequestMode)
    , m_connectionInfo(connectionInfo)
    , m_settings(settings)
{
    if (!m_rawSocket || !m_webSocket)
        qFatal("Failed to create WebSocket connection. Given socket is null.");

    connect(m_rawSocket.data(), &QTcpSocket::readyRead, this,
            &WebSocketConnection::onSocketReadyRead);
    // Direct: the WebSocket emits a message once it has taken the frames that complete it out of
    // the socket, so what the socket still holds is already the next message. These connections
    // come before the handler's, so the timer is updated before the message is acted on.
    connect(m_webSocket.data(), &QWebSocket::binaryMessageReceived, this,
            &WebSocketConnection::onMessageReceived);
    connect(m_webSocket.data(), &QWebSocket::textMessageReceived, this,
            &WebSocketConnection::onMessageReceived);
    connect(m_webSocket.data(), &QWebSocket::binaryFrameReceived, this,
            [this](const QByteArray&, bool isLastFrame) { onFrameReceived(isLastFrame); });
    connect(m_webSocket.data(), &QWebSocket::textFrameReceived, this,
            [this](const QString&, bool isLastFrame) { onFrameReceived(isLastFrame); });

    // Without an idle limit the connection waits in request mode, with no timer, for its first
    // bytes.
    if (m_settings.connectionTimeoutInSecs > 0)
        startIdleTime();

    const quint64 maxSize = quint32(m_settings.maxRequestSizeInBytes);
    m_webSocket->setMaxAllowedIncomingFrameSize(maxSize);
    m_webSocket->setMaxAllowedIncomingMessageSize(maxSize);
}

WebSocketConnection::~WebSocketConnection()
{
    m_timer.stop();
    m_webSocket.reset();
    m_rawSocket.reset();
}

void WebSocketConnection::onSocketReadyRead()
{
    // Whether these bytes begin a message is known only once the WebSocket has read them: both
    // ends send pings and pongs on an idle connection, and such frames carry no message. The
    // WebSocket reads with a queued call made before this one, so this check runs after it.
    if (m_bytesProcessedQueued)
        return;
    m_bytesProcessedQueued = true;
    QMetaObject::invokeMethod(this, &WebSocketConnection::onSocketBytesProcessed,
                              Qt::QueuedConnection);
}

void WebSocketConnection::onSocketBytesProcessed()
{
    m_bytesProcessedQueued = false;
    // The WebSocket leaves the bytes of an incomplete frame in the socket; with none left and no
    // fragmented message open, the bytes were whole control frames or a whole message, whose
    // delivery updates the timer itself.
    if (!m_messageUnderway && m_rawSocket->bytesAvailable() == 0)
        return;
    // Further bytes of the message already arriving do not extend its time.
    if (m_mode == RequestMode && !m_deadline.isForever())
        return;
    startRequestTime();
}

void WebSocketConnection::onFrameReceived(bool isLastFrame)
{
    m_messageUnderway = !isLastFrame;
}

void WebSocketConnection::onMessageReceived()
{
    if (m_rawSocket->bytesAvailable() > 0) {
        startRequestTime();
        return;
    }
    startIdleTime();
}

void WebSocketConnection::timerEvent(QTimerEvent* event)
{
    if (isSingleShotTimeout(m_timer, event))
        onTimeout();
    else
        QObject::timerEvent(event);
}

void WebSocketConnection::onTimeout()
{
    if (m_deadline.isForever())
        return;
    const qint64 remainingInMs = m_deadline.remainingTime();
    if (remainingInMs > 0) {
        m_timerDeadline = m_deadline;
        m_timer.start(int(std::min<qint64>(remainingInMs, std::numeric_limits<int>::max())), this);
        return;
    }
    const QString message = m_mode == IdleMode
        ? QStringLiteral("Connection failed. Connection timed out after %1 seconds. %2")
              .arg(m_settings.connectionTimeoutInSecs)
              .arg(m_connectionInfo.description())
        : QStringLiteral("Connection failed. Client failed to send a request in %1 seconds. %2")
              .arg(m_settings.requestTimeoutInSecs)
              .arg(m_connectionInfo.description());
    qCritical("%s", message.toUtf8().constData());
    // Recorded first: the abort reaches the handler before it returns.
    m_timeoutError
        = makeErrorInfo(m_mode == IdleMode ? ConnectionTimeoutError : RequestTimeoutError);
    m_rawSocket->abort();
}

void WebSocketConnection::startRequestTime()
{
    // Without a request limit the idle time, if it ran, ends here too.
    startLimit(RequestMode, m_settings.requestTimeoutInSecs);
}

void WebSocketConnection::startIdleTime()
{
    startLimit(IdleMode,
               m_settings.connectionTimeoutInSecs > 0 ? m_settings.connectionTimeoutInSecs : -1);
}

// A negative limit means none: the deadline never comes, and a timer still waiting finds that
// when it fires.
void WebSocketConnection::startLimit(Mode mode, int seconds)
{
    m_mode = mode;
    if (seconds < 0) {
        m_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
        return;
    }
    const int intervalInMs = timerIntervalFromSeconds(seconds);
    m_deadline = QDeadlineTimer(intervalInMs);
    if (m_timer.isActive() && !(m_deadline < m_timerDeadline))
        return;
    m_timerDeadline = m_deadline;
    m_timer.start(intervalInMs, this);
}

} // namespace Vorn::Server
