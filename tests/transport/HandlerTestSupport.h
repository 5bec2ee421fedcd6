#pragma once

// What the tests of the connection handlers share: a published class, a server that runs the
// real accepted-connection path and a remote-object handler per WebSocket, a bare client end
// of the protocol (ClientPeer), and recorders for log lines and handled errors.

#include "ClientPeer.h"
#include "ConnectionInfo.h"
#include "ConnectionInformation.h"
#include "ConnectionSettings.h"
#include "DeleteWebSocketLater.h"
#include "ErrorHandler.h"
#include "ErrorInfo.h"
#include "IConnectionInformationFactory.h"
#include "IErrorHandler.h"
#include "IRegisteredRemoteObject.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "MessageBroker.h"
#include "Messenger.h"
#include "MethodTags.h"
#include "QObjectEndpoint.h"
#include "QObjectEndpointFactory.h"
#include "RemoteObjectRepository.h"
#include "RepositoryEntry.h"
#include "ServerConnection.h"
#include "VornConnectionSettings.h"
#include "WebSocketBasedQVariantCourier.h"
#include "WebSocketBasedVornConnectionHandler.h"
#include "WebSocketConnection.h"

#include <QDir>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStringList>
#include <QTcpServer>
#include <QWebSocket>

// Every log line of the process, kept so that tests can look for the texts they expect.
class LogCapture
{
public:
    static void install() { previousHandler() = qInstallMessageHandler(&LogCapture::handle); }

    static void clear()
    {
        QMutexLocker locker(&mutex());
        lines().clear();
    }

    static QStringList messages(QtMsgType type)
    {
        QMutexLocker locker(&mutex());
        QStringList result;
        for (const auto& line : qAsConst(lines())) {
            if (line.first == type)
                result.append(line.second);
        }
        return result;
    }

    static bool contains(QtMsgType type, const QString& message)
    {
        return messages(type).contains(message);
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        {
            QMutexLocker locker(&mutex());
            lines().append({ type, message });
        }
        if (previousHandler())
            previousHandler()(type, context, message);
    }

    static QMutex& mutex()
    {
        static QMutex instance;
        return instance;
    }
    static QList<QPair<QtMsgType, QString>>& lines()
    {
        static QList<QPair<QtMsgType, QString>> instance;
        return instance;
    }
    static QtMessageHandler& previousHandler()
    {
        static QtMessageHandler instance = nullptr;
        return instance;
    }
};

// The errors the connections handed to the process-wide error handler, in order.
class RecordingErrorHandler : public Vorn::IErrorHandler
{
public:
    struct Record
    {
        Vorn::ErrorInfo errorInfo;
        Vorn::ConnectionInfo connectionInfo;
    };

    static QList<Record>& records()
    {
        static QList<Record> instance;
        return instance;
    }

    static void install() { Vorn::setErrorHandler(new RecordingErrorHandler); }

    void handleError(const Vorn::ErrorInfo& errorInfo,
                     const Vorn::ConnectionInfo& connectionInfo) override
    {
        records().append({ errorInfo, connectionInfo });
    }
};

// The descriptions of the errors an error signal carried, in order, so that a comparison shows
// which errors arrived.
inline QStringList errorDescriptions(const QSignalSpy& errors)
{
    QStringList descriptions;
    for (const auto& arguments : errors)
        descriptions.append(arguments.constFirst().value<Vorn::ErrorInfo>().description());
    return descriptions;
}

// The descriptions expected when exactly one connection error arrives.
inline QStringList onlyError(Vorn::ConnectionError code)
{
    return QStringList(Vorn::makeErrorInfo(code).description());
}

// The published class. Each instance keeps the connection information it was made with.
class Greeter : public QObject
{
    Q_OBJECT

public:
    explicit Greeter(QSharedPointer<Vorn::ConnectionInformation> connectionInformation)
        : information(std::move(connectionInformation))
    {
        instances().append(this);
    }
    ~Greeter() override { instances().removeAll(this); }

    static QList<QPointer<Greeter>>& instances()
    {
        static QList<QPointer<Greeter>> instance;
        return instance;
    }

    QSharedPointer<Vorn::ConnectionInformation> information;

signals:
    REMOTE_SIGNAL void greeted(const QString& text);

public slots:
    REMOTE_SLOT QString greet(const QString& name)
    {
        const QString text = QStringLiteral("Hello, ") + name;
        emit greeted(text);
        return text;
    }
    REMOTE_SLOT void destroySelf() { deleteLater(); }
    // A small request with a large answer, or with many large signals.
    REMOTE_SLOT QByteArray payload(int size) { return QByteArray(size, 'p'); }
    REMOTE_SLOT void shout(int length, int times)
    {
        const QString text(length, QLatin1Char('s'));
        for (int i = 0; i < times; ++i)
            emit greeted(text);
    }
};

class GreeterRegistration : public Vorn::Server::IRegisteredRemoteObject
{
public:
    const QMetaObject* metaObject() const override { return &Greeter::staticMetaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QObject* createInstance(
        const QSharedPointer<Vorn::ConnectionInformation>& connectionInformation) const override
    {
        return new Greeter(connectionInformation);
    }

private:
    QString m_urlPath = QStringLiteral("/greeter");
    QString m_hostNames = QStringLiteral("*");
};

inline const GreeterRegistration& greeterRegistration()
{
    static const GreeterRegistration instance;
    return instance;
}

inline Vorn::Server::RemoteObjectRepository greeterRepository()
{
    QUrl key;
    key.setPath(QStringLiteral("/greeter"), QUrl::StrictMode);
    Vorn::Server::RemoteObjectRepository repository;
    repository.insert(
        key, { Vorn::Server::RepositoryEntry::RemoteObjectKind, {}, &greeterRegistration() });
    return repository;
}

// Accepts on 127.0.0.1 through the real accepted-connection path and serves every upgraded
// WebSocket with a remote-object handler, released the way a listener's manager releases it.
class HandlerTestServer : public QTcpServer
{
    Q_OBJECT

public:
    HandlerTestServer()
    {
        connectionSettings.requestTimeoutInSecs = -1;
        connectionSettings.maxRequestSizeInBytes = 1 << 20;
    }

    ~HandlerTestServer() override
    {
        for (const auto& handler : qAsConst(liveHandlers)) {
            if (handler)
                delete handler.data();
        }
    }

    bool start() { return listen(QHostAddress::LocalHost, 0); }

    QUrl url(const QString& scheme = QStringLiteral("vorn")) const
    {
        QUrl result;
        result.setScheme(scheme);
        // The test certificate names localhost; the plain tests name the address itself.
        result.setHost(scheme == QLatin1String("vorns") ? QStringLiteral("localhost")
                                                        : QStringLiteral("127.0.0.1"));
        result.setPort(serverPort());
        result.setPath(QStringLiteral("/greeter"));
        return result;
    }

    Vorn::Server::ConnectionSettings connectionSettings;
    Vorn::Server::VornConnectionSettings vornSettings;
    Vorn::Server::RemoteObjectRepository repository = greeterRepository();

    QList<QPointer<Vorn::Server::WebSocketBasedVornConnectionHandler>> liveHandlers;
    // The server side of each WebSocket, for checks of what the handler did to it.
    QList<QSharedPointer<QWebSocket>> serverWebSockets;
    int finishedHandlers = 0;

signals:
    void handlerCreated();
    void handlerFinished();

protected:
    void incomingConnection(qintptr socketDescriptor) override
    {
        auto* accepted = new Vorn::Server::ServerConnection(socketDescriptor, connectionSettings);
        connect(accepted, &Vorn::Server::ServerConnection::failed, accepted, &QObject::deleteLater);
        connect(accepted, &Vorn::Server::ServerConnection::newWebSocketConnection, this,
                [this, accepted](Vorn::Server::WebSocketConnection* connection) {
                    accepted->deleteLater();
                    serverWebSockets.append(connection->webSocket());
                    auto* handler = new Vorn::Server::WebSocketBasedVornConnectionHandler(
                        repository, connection, vornSettings);
                    connect(handler, &Vorn::Server::IConnectionHandler::finished, this,
                            [this](Vorn::Server::IConnectionHandler* finished) {
                                ++finishedHandlers;
                                finished->deleteLater();
                                emit handlerFinished();
                            });
                    liveHandlers.append(handler);
                    emit handlerCreated();
                });
    }
};
