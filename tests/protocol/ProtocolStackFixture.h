#pragma once

// Two complete protocol stacks inside one process, joined by a real WebSocket on 127.0.0.1: the
// server end (ServerRole courier, broker, endpoint factory with a registry of published classes)
// and the client end (ClientRole courier, broker, endpoint factory with an empty registry).
//
//     ProtocolStackFixture stacks;
//     stacks.server.publish<MyClass>("/my");              // before open()
//     QVERIFY(stacks.open());
//     auto endpoint = stacks.createClientEndpoint();
//     QByteArray objectId = stacks.requestInstantiation(endpoint, "MyClass", "vorn://h/my");
//
// Everything lives in the calling thread; tests drive it with QTRY_* and QSignalSpy.

#include "DeleteWebSocketLater.h"
#include "IConnectionInformationFactory.h"
#include "IRegisteredRemoteObject.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiationRequests.h"
#include "MessageBroker.h"
#include "Messenger.h"
#include "QObjectEndpoint.h"
#include "QObjectEndpointFactory.h"
#include "RemoteObjectRepository.h"
#include "RepositoryEntry.h"
#include "TestConnectionInformation.h"
#include "WebSocketBasedQVariantCourier.h"

#include <QDir>
#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <vector>

namespace ProtocolTest {

using TestSupport::TestConnectionInformation;
using TestSupport::TestConnectionInformationFactory;

// A published class. By default each instance is `new T(connectionInformation)`; a test may
// give its own factory (one that returns null, for instance). Created instances are remembered.
template<typename T> class RegisteredClass : public Vorn::Server::IRegisteredRemoteObject
{
public:
    using Factory = std::function<QObject*(QSharedPointer<Vorn::ConnectionInformation>)>;

    explicit RegisteredClass(const QString& urlPath, Factory factory = {})
        : m_urlPath(urlPath)
        , m_hostNames(QStringLiteral("*"))
        , m_factory(std::move(factory))
    { }

    const QMetaObject* metaObject() const override { return &T::staticMetaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QObject* createInstance(
        const QSharedPointer<Vorn::ConnectionInformation>& connectionInformation) const override
    {
        QObject* object
            = m_factory ? m_factory(connectionInformation) : new T(connectionInformation);
        instances.append(QPointer<QObject>(object));
        return object;
    }

    T* lastInstance() const
    {
        return instances.isEmpty() ? nullptr : qobject_cast<T*>(instances.last().data());
    }

    mutable QList<QPointer<QObject>> instances;

private:
    QString m_urlPath;
    QString m_hostNames;
    Factory m_factory;
};

inline QSharedPointer<QWebSocket> shareWebSocket(QWebSocket* socket)
{
    return QSharedPointer<QWebSocket>(socket, &Vorn::deleteWebSocketLater);
}

// One end of the connection. `factory` is null when the test speaks the endpoint factories'
// protocol itself over `controlMessenger`.
struct ProtocolStack
{
    QSharedPointer<QWebSocket> socket;
    QSharedPointer<Vorn::WebSocketBasedQVariantCourier> courier;
    QSharedPointer<Vorn::MessageBroker> broker;
    QSharedPointer<TestConnectionInformationFactory> connectionInformationFactory;
    QSharedPointer<Vorn::QObjectEndpointFactory> factory;
    QSharedPointer<Vorn::Messenger> controlMessenger;

    void assemble(Vorn::CourierRole role, const Vorn::Server::RemoteObjectRepository& registry,
                  bool withFactory)
    {
        courier.reset(new Vorn::WebSocketBasedQVariantCourier(socket, role, false, 1024));
        broker.reset(new Vorn::MessageBroker(courier));
        connectionInformationFactory.reset(new TestConnectionInformationFactory);
        if (withFactory)
            factory.reset(
                new Vorn::QObjectEndpointFactory(registry, broker, connectionInformationFactory));
        else
            controlMessenger
                = broker->createMessenger(QByteArray(Vorn::endpointFactoryMessengerId));
    }

    // Drops the stack from the top, the way its owner would.
    void release()
    {
        factory.reset();
        controlMessenger.reset();
        broker.reset();
        courier.reset();
        socket.reset();
    }
};

// The server end's published classes.
class Publisher
{
public:
    template<typename T>
    RegisteredClass<T>* publish(const QString& path,
                                typename RegisteredClass<T>::Factory factory = {})
    {
        auto* registered = new RegisteredClass<T>(path, std::move(factory));
        m_owned.emplace_back(registered);
        QUrl key;
        key.setPath(QDir::cleanPath(path), QUrl::StrictMode);
        registry.insert(key,
                        Vorn::Server::RepositoryEntry {
                            Vorn::Server::RepositoryEntry::RemoteObjectKind, {}, registered });
        return registered;
    }

    Vorn::Server::RemoteObjectRepository registry;

private:
    std::vector<std::shared_ptr<Vorn::Server::IRegisteredRemoteObject>> m_owned;
};

class ProtocolStackFixture
{
public:
    enum ClientEnd { ClientWithFactory, ClientWithoutFactory };

    ProtocolStackFixture()
        : m_listener(QStringLiteral("protocol test"), QWebSocketServer::NonSecureMode)
    { }

    ~ProtocolStackFixture()
    {
        clientEndpoints.clear();
        serverEndpoints.clear();
        client.release();
        server.release();
    }

    // Listens on 127.0.0.1 with a port that the kernel chooses, connects the client and builds
    // both stacks; true once the WebSocket stands. The courier handshake then runs by itself.
    bool open(ClientEnd clientEnd = ClientWithFactory)
    {
        if (!m_listener.listen(QHostAddress::LocalHost, 0))
            return false;
        client.socket = shareWebSocket(new QWebSocket);
        client.assemble(Vorn::CourierRole::ClientRole, Vorn::Server::RemoteObjectRepository(),
                        clientEnd == ClientWithFactory);
        client.socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_listener.serverPort())));
        if (!QTest::qWaitFor([this] { return m_listener.hasPendingConnections(); }, 5000))
            return false;
        server.socket = shareWebSocket(m_listener.nextPendingConnection());
        server.assemble(Vorn::CourierRole::ServerRole, publisher.registry, true);
        // The server's owner keeps the endpoints that the client asks for.
        QObject::connect(server.factory.data(), &Vorn::IQObjectEndpointFactory::newEndpoint,
                         server.factory.data(),
                         [this](QSharedPointer<Vorn::QObjectEndpoint> endpoint) {
                             serverEndpoints.append(endpoint);
                         });
        return QTest::qWaitFor(
            [this] { return client.socket->state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    // A client endpoint whose twin the server has made; null when it did not stand in time.
    QSharedPointer<Vorn::QObjectEndpoint> createClientEndpoint()
    {
        QSharedPointer<Vorn::QObjectEndpoint> endpoint = client.factory->createEndpoint();
        if (!endpoint)
            return endpoint;
        QSignalSpy connected(endpoint.data(), &Vorn::QObjectEndpoint::connected);
        if (!connected.wait(5000))
            return {};
        clientEndpoints.append(endpoint);
        return endpoint;
    }

    // The server's twin of a client endpoint: the pairs stand in the order of their requests.
    QSharedPointer<Vorn::QObjectEndpoint>
    serverEndpointOf(const QSharedPointer<Vorn::QObjectEndpoint>& clientEndpoint) const
    {
        const int index = clientEndpoints.indexOf(clientEndpoint);
        return index >= 0 && index < serverEndpoints.size()
            ? serverEndpoints.at(index)
            : QSharedPointer<Vorn::QObjectEndpoint>();
    }

    // Sends an instantiation request the way the client connection does; returns the object id.
    static QByteArray requestInstantiation(const QSharedPointer<Vorn::QObjectEndpoint>& endpoint,
                                           const QByteArray& className, const QUrl& url,
                                           const QVariant& argument = QVariant())
    {
        return ::requestInstantiation(endpoint, className, url, argument);
    }

    // Instantiates and waits for the answer; the object id, or empty when it failed.
    static QByteArray instantiate(const QSharedPointer<Vorn::QObjectEndpoint>& endpoint,
                                  const QByteArray& className, const QUrl& url,
                                  const QVariant& argument = QVariant())
    {
        return instantiateAndWait(endpoint, className, url, argument);
    }

    Publisher publisher;
    ProtocolStack server;
    ProtocolStack client;
    QList<QSharedPointer<Vorn::QObjectEndpoint>> serverEndpoints;
    QList<QSharedPointer<Vorn::QObjectEndpoint>> clientEndpoints;

private:
    QWebSocketServer m_listener;
};

inline int connectionErrorCode(const Vorn::ErrorInfo& errorInfo)
{
    return errorInfo.type() == Vorn::ConnectionErrorType ? errorInfo.error() : -1000;
}

} // namespace ProtocolTest
