#pragma once

#include "ConnectionInfo.h"
#include "ConnectionSettings.h"
#include "HttpRequest.h"

#include <QObject>
#include <QWebSocketServer>

class QTcpSocket;
class QTimer;

namespace Vorn::Server {

class HttpConnection;
class WebSocketConnection;

// One accepted TCP socket until it has become a WebSocket: the TLS handshake when configured,
// the upgrade request, the proxy headers, then the WebSocket handshake, each phase under its
// own time limit. Any failure closes the socket without an HTTP answer, since the server serves
// no plain HTTP.
class ServerConnection : public QObject
{
    Q_OBJECT

public:
    ServerConnection(qintptr socketDescriptor, const ConnectionSettings& settings);
    ~ServerConnection() override;

    // Null once the WebSocket connection has taken it.
    QTcpSocket* socket() const { return m_socket; }
    const Vorn::ConnectionInfo& connectionInfo() const { return m_connectionInfo; }

    // The common end of every failure: the socket is disconnected and failed() emitted.
    void fail();

Q_SIGNALS:
    // Never emitted: no plain HTTP connection is served.
    void newHttpConnection(Vorn::Server::HttpConnection* newConnection);
    // The upgrade succeeded; the receiver takes the new connection.
    void newWebSocketConnection(Vorn::Server::WebSocketConnection* newConnection);
    // The connection is over; the receiver schedules this object for deletion.
    void failed();

private Q_SLOTS:
    void on_timeout();
    void on_disconnected();
    void on_error();
    void on_sslError();
    void on_sslHandshakeCompleted();
    void on_readyRead();
    void on_newWebSocket();
    void on_webSocketServerError();

private:
    enum State {
        WebSocketHandshakeState = 0,
        ReadingRequestState = 1,
        TlsHandshakeState = 3,
        FailedState = 4
    };

    bool isTlsConfigured() const;
    void connectSocket();
    void applyProxyHeaders(const HttpRequest& request);
    bool passesUpgradeChecks(const HttpRequest& request) const;
    void startWebSocketHandshake();

    int m_state = ReadingRequestState;
    ConnectionSettings m_settings;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_timer = nullptr;
    QWebSocketServer m_webSocketServer;
    Vorn::ConnectionInfo m_connectionInfo;
};

} // namespace Vorn::Server
