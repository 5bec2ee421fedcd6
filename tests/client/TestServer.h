#pragma once

#include "RemoteObjectRepository.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocketServer>

#include <memory>

class ServerSideConnection;

// A self-signed certificate for "localhost", made with the openssl command in a temporary
// directory.
class TestCertificate
{
public:
    bool generate();
    QString errorText() const { return m_errorText; }

    QSslCertificate certificate;
    QSslKey privateKey;

private:
    QTemporaryDir m_directory;
    QString m_errorText;
};

// The server end of the protocol, in process: behind a QWebSocketServer on 127.0.0.1, every
// WebSocket gets a server-role courier, a broker and an endpoint factory over a registry that
// publishes Counter under /counter and /other for any host.
class TestServer : public QObject
{
    Q_OBJECT

public:
    enum Behaviour {
        Serve,
        // Closes every WebSocket as soon as it is accepted.
        CloseAtOnce,
        // Closes every WebSocket when its first message after the handshake arrives.
        CloseOnFirstMessage
    };

    // Plain when no certificate is given.
    explicit TestServer(const TestCertificate* certificate = nullptr);
    ~TestServer() override;

    bool listen();
    quint16 port() const;
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    // Drops every open WebSocket without a close frame, as a failing network would.
    void abortConnections();

    // WebSockets accepted so far, and those still open.
    int acceptedConnections() const { return m_acceptedConnections; }
    int openConnections() const;
    // The request URL of every accepted WebSocket, in order.
    QList<QUrl> requestUrls() const { return m_requestUrls; }
    // The close code of every close frame a client sent, in order.
    QList<int> receivedCloseCodes() const { return m_receivedCloseCodes; }

private:
    void onNewConnection();

    QWebSocketServer m_server;
    Vorn::Server::RemoteObjectRepository m_registry;
    Behaviour m_behaviour = Serve;
    int m_acceptedConnections = 0;
    QList<QUrl> m_requestUrls;
    QList<int> m_receivedCloseCodes;
    QList<QSharedPointer<ServerSideConnection>> m_connections;
};

// The client's view of a TLS test server: its certificate as the only trusted one.
QSslConfiguration clientSslConfiguration(const TestCertificate& certificate);
