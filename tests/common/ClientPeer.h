#pragma once

// The client end of the protocol on a WebSocket that the test holds, assembled by hand from the
// SDK's protocol layers: a test decides what it sends and sees how the server closed.

#include "DeleteWebSocketLater.h"
#include "IConnectionInformationFactory.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiationRequests.h"
#include "MessageBroker.h"
#include "Messenger.h"
#include "QObjectEndpoint.h"
#include "QObjectEndpointFactory.h"
#include "RemoteObjectRepository.h"
#include "WebSocketBasedQVariantCourier.h"

#include <QList>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>

class ClientPeer : public QObject
{
    Q_OBJECT

public:
    class NoInformationFactory : public Vorn::IConnectionInformationFactory
    {
    public:
        QSharedPointer<Vorn::ConnectionInformation> create(const QVariant&) override { return {}; }
    };

    ClientPeer()
        : socket(new QWebSocket, &Vorn::deleteWebSocketLater)
    {
        // The socket reports 1000 also when the connection dropped without a close frame; only
        // a closing handshake, which the socket announces with aboutToClose, carries a code.
        connect(socket.data(), &QWebSocket::aboutToClose, this, [this] { closing = true; });
        connect(socket.data(), &QWebSocket::disconnected, this, [this] {
            closeCode = closing ? socket->closeCode() : -1;
            emit disconnected();
        });
    }

    // Opens the WebSocket and, unless bare, assembles the client-role stack on it first. A
    // vorns URL opens it with TLS.
    void open(const QUrl& vornUrl, bool bare = false,
              const QSslConfiguration& sslConfiguration = QSslConfiguration::defaultConfiguration())
    {
        socket->setSslConfiguration(sslConfiguration);
        if (!bare) {
            courier.reset(new Vorn::WebSocketBasedQVariantCourier(
                socket, Vorn::CourierRole::ClientRole, false, 0));
            broker.reset(new Vorn::MessageBroker(courier));
            factory.reset(new Vorn::QObjectEndpointFactory(
                Vorn::Server::RemoteObjectRepository(), broker,
                QSharedPointer<Vorn::IConnectionInformationFactory>(new NoInformationFactory)));
        }
        QUrl webSocketUrl = vornUrl;
        webSocketUrl.setScheme(vornUrl.scheme() == QLatin1String("vorns") ? QStringLiteral("wss")
                                                                          : QStringLiteral("ws"));
        socket->open(webSocketUrl);
    }

    QSharedPointer<Vorn::QObjectEndpoint> createEndpoint()
    {
        QSharedPointer<Vorn::QObjectEndpoint> endpoint = factory->createEndpoint();
        endpoints.append(endpoint);
        return endpoint;
    }

    // The class name defaults to the one that the transport tests publish.
    static QByteArray requestInstantiation(const QSharedPointer<Vorn::QObjectEndpoint>& endpoint,
                                           const QUrl& url, const QVariant& argument = QVariant(),
                                           const QByteArray& className = "Greeter")
    {
        return ::requestInstantiation(endpoint, className, url, argument);
    }

    // Instantiates and waits for the answer; the object id, or empty when none came.
    static QByteArray instantiate(const QSharedPointer<Vorn::QObjectEndpoint>& endpoint,
                                  const QUrl& url, const QVariant& argument = QVariant(),
                                  const QByteArray& className = "Greeter")
    {
        return instantiateAndWait(endpoint, className, url, argument);
    }

    QSharedPointer<QWebSocket> socket;
    QSharedPointer<Vorn::WebSocketBasedQVariantCourier> courier;
    QSharedPointer<Vorn::MessageBroker> broker;
    QSharedPointer<Vorn::QObjectEndpointFactory> factory;
    QList<QSharedPointer<Vorn::QObjectEndpoint>> endpoints;
    int closeCode = -1; // -1: the connection ended without a closing handshake
    bool closing = false;

signals:
    void disconnected();
};
