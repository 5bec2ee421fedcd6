#pragma once

#include "ConnectionInfo.h"
#include "ConnectionSettings.h"
#include "HttpRequest.h"

#include <QBasicTimer>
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

protected:
    void timerEvent(QTimerEvent* event) override;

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
    // The values are the ones the rest of the system has always used for these phases (2 is not
    // used).
    enum class Phase {
        WebSocketHandshake = 0,
        ReadingRequest = 1,
        TlsHandshake = 3,
        Failed = 4,
    };

    // The one place the phase changes: the timer then runs that phase's time limit, or is
    // stopped where the limit is negative and once failed.
    void moveTo(Phase phase);
    bool isTlsConfigured() const { return m_settings.tlsEnabled; }
    // The socket's addresses with the given proxy values.
    Vorn::ConnectionInfo socketConnectionInfo(const QString& proxyAddress = QString(),
                                              quint16 proxyPort = 0,
                                              const QString& proxiedAddress = QString(),
                                              quint16 proxiedPort = 0) const;
    void connectSocket();
    void applyProxyHeaders(const HttpRequest& request);
    bool passesUpgradeChecks(const HttpRequest& request) const;
    void startWebSocketHandshake();

    // What this object holds, phase by phase. It is made, used and deleted in the worker thread
    // that runs its listener; nothing here is locked.
    //
    // m_phase and m_timer agree: the one timer runs the limit of the current phase (TLS
    // handshake, reading the request, WebSocket handshake), or is stopped where that limit is
    // negative, and is stopped once failed or once the WebSocket is handed over (the phase then
    // stays WebSocketHandshake); moveTo restarts or stops it with each phase change, and
    // on_timeout names the limit that ran out by the phase. Between a complete request and the
    // hand-over to m_webSocketServer the timer is stopped in ReadingRequest.
    //
    // The peeked request is not kept here. It stays in m_socket's read buffer from its first
    // byte until the WebSocket server's handshake reads it in WebSocketHandshake; each
    // readyRead in ReadingRequest peeks all of it again and judges it with a fresh parser.
    // It is handed over only when the buffer holds one complete request and not a byte after it,
    // since the handshake would take such bytes as WebSocket frames, and this object stops
    // watching readyRead before the hand-over, so the bytes judged are the bytes handed over.
    //
    // m_socket has no parent and is this object's from the constructor until on_newWebSocket
    // moves it into the WebSocketConnection and sets the pointer null; the destructor deletes it
    // (later) only while it is still here. Its disconnected() passes between receivers:
    // - the listener's count of live sockets: connected once the socket is accepted, never
    //   removed here, since the socket outlives this object once it carries a WebSocket;
    // - on_disconnected (fail): from the constructor until the request is complete, when all of
    //   this object's connections to the socket go; connected again right after the hand-over
    //   to m_webSocketServer, whose own receiver is removed then because it would release a
    //   socket that is still this object's; dropped for good by fail() and by on_newWebSocket;
    // - after on_newWebSocket, besides the listener's count, only deleteSocketLater's, added
    //   when the last holder lets go of a socket that is still connected.
    //
    // m_connectionInfo holds the socket's addresses from the constructor on, is rebuilt at most
    // once, from the proxy headers of the judged request, and is copied into the
    // WebSocketConnection.
    Phase m_phase = Phase::ReadingRequest;
    ConnectionSettings m_settings;
    QTcpSocket* m_socket = nullptr;
    // Single-shot; a timer of this object's own rather than a QTimer, one object and one
    // connection fewer per accepted connection.
    QBasicTimer m_timer;
    QWebSocketServer m_webSocketServer;
    Vorn::ConnectionInfo m_connectionInfo;
};

} // namespace Vorn::Server
