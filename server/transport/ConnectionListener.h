#pragma once

#include "ConnectionSettings.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QTcpServer>

#include <vector>

class QSocketNotifier;

namespace Vorn::Server {

class HttpConnection;
class WebSocketConnection;

// Takes the listening socket of one listener, refuses sockets beyond its limits and carries
// every accepted socket through its upgrade. Upgraded connections wait here until the
// instance takes them, newest first.
class ConnectionListener : public QTcpServer
{
    Q_OBJECT

public:
    // Bounds how many upgraded connections may wait; room for them is reserved up front so that
    // taking one never allocates.
    static constexpr int pendingCapacity = 65536;
    // How long accepting rests after an accept error.
    static constexpr int acceptPauseInMs = 1000;

    explicit ConnectionListener(const ConnectionSettings& settings, QObject* parent = nullptr);
    ~ConnectionListener() override;

    // The connected side of a successful upgrade; each is connected directly to the accepted
    // connection that emits it.
    void onWebSocketConnectionEstablished(WebSocketConnection* connection);
    void onHttpConnectionEstablished(HttpConnection* connection);

    // The newest waiting connection, removed from the waiting list; null when none waits.
    WebSocketConnection* takeLastPendingWebSocketConnection();
    HttpConnection* takeLastPendingHttpConnection();

    int pendingWebSocketConnectionCount() const;
    int pendingHttpConnectionCount() const;
    // Accepted sockets that have not disconnected yet.
    int liveConnections() const { return m_liveConnections; }
    const ConnectionSettings& settings() const { return m_settings; }

Q_SIGNALS:
    // One notification for all connections upgraded within one turn of the event loop.
    void newHttpConnection();
    void newWebSocketConnection();

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void signalEstablishedHttpConnection();
    void signalEstablishedWebSocketConnection();
    void on_error(QAbstractSocket::SocketError socketError);

private:
    bool mustRefuseConnection() const;
    void resumeAfterAcceptError();
    void takeOverAccepting();
    void acceptPendingConnections();

    ConnectionSettings m_settings;
    std::vector<HttpConnection*> m_pendingHttpConnections;
    std::vector<WebSocketConnection*> m_pendingWebSocketConnections;
    bool m_httpNotificationQueued = false;
    bool m_webSocketNotificationQueued = false;
    int m_liveConnections = 0;
    // The read notifier of QTcpServer's socket engine, once the listener accepts by itself, and
    // a listening descriptor on which it was looked for in vain.
    QPointer<QSocketNotifier> m_acceptNotifier;
    qintptr m_descriptorWithoutAcceptNotifier = -1;
};

} // namespace Vorn::Server
