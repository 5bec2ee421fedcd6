/*
 * Accepts loopback connections for the tests, hands each descriptor to a ServerConnection and
 * records whether it failed or became a WebSocket. A test builds the server with its settings,
 * starts listening, then polls the public lists and the failure count while the event loop runs.
 * Handled errors go to a list the test owns, and the TLS helper supplies the server configuration
 * for encrypted runs.
 */
#pragma once

#include "ConnectionInfo.h"
#include "ConnectionSettings.h"
#include "ErrorInfo.h"
#include "IErrorHandler.h"
#include "ServerConnection.h"
#include "WebSocketConnection.h"
#include "WebSocketTestFrames.h"

#include <QFile>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>

// Accepted connections of these tests, made as the connection listener makes them.
class AcceptingServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit AcceptingServer(const Vorn::Server::ConnectionSettings& settings)
        : m_settings(settings)
    { }
    ~AcceptingServer() override
    {
        // The list holds raw pointers, so upgraded connections end here. A ServerConnection still
        // alive is a child and goes later, in the QObject destructor.
        qDeleteAll(webSocketConnections);
        webSocketConnections.clear();
    }

    // Port 0 lets the system pick a free port; clients read it back through serverPort().
    bool listenOnLoopback() { return listen(QHostAddress::LocalHost, 0); }

    // A QPointer turns null once deleteLater() has run, which lets a test see the release.
    QList<QPointer<Vorn::Server::ServerConnection>> connections;
    QList<Vorn::Server::WebSocketConnection*> webSocketConnections;
    int failures = 0;

protected:
    void incomingConnection(qintptr socketDescriptor) override
    {
        auto* connection = new Vorn::Server::ServerConnection(socketDescriptor, m_settings);
        connection->setParent(this);
        connections.append(connection);
        // The signal comes from the connection itself, so deletion waits for the event loop
        // instead of pulling the object from under its own emit.
        connect(connection, &Vorn::Server::ServerConnection::failed, this, [this, connection]() {
            ++failures;
            connection->deleteLater();
        });
        connect(connection, &Vorn::Server::ServerConnection::newWebSocketConnection, this,
                [this, connection](Vorn::Server::WebSocketConnection* webSocketConnection) {
                    webSocketConnections.append(webSocketConnection);
                    connection->deleteLater();
                });
    }

private:
    Vorn::Server::ConnectionSettings m_settings;
};

// Keeps every error the process-wide error handler receives.
class RecordingErrorHandler : public Vorn::IErrorHandler
{
public:
    explicit RecordingErrorHandler(QList<Vorn::ErrorInfo>* errors)
        : m_errors(errors)
    { }
    void handleError(const Vorn::ErrorInfo& errorInfo, const Vorn::ConnectionInfo&) override
    {
        m_errors->append(errorInfo);
    }

private:
    // Not owned: the list must outlive the installed handler.
    QList<Vorn::ErrorInfo>* m_errors;
};

// A self-signed certificate for localhost made with the openssl command, as a server
// configuration. Empty when openssl failed.
inline QSslConfiguration makeServerTlsConfiguration(const QTemporaryDir& directory)
{
    const QString keyPath = directory.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = directory.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-days", "1", "-keyout", keyPath, "-out", certificatePath });
    // Also false when the command cannot be started at all.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return QSslConfiguration();
    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
        return QSslConfiguration();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificateFile.readAll(), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

// Short limits, so that each phase's time-out comes within a test.
inline Vorn::Server::ConnectionSettings shortSettings()
{
    // Limits not set here keep their defaults; the "oversize request" row relies on the default
    // maximum request size.
    Vorn::Server::ConnectionSettings settings;
    settings.sslHandshakeTimeoutInSecs = 1;
    settings.requestTimeoutInSecs = 1;
    settings.websocketHandshakeTimeoutInSecs = 1;
    return settings;
}
