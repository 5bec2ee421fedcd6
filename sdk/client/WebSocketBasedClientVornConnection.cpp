#include "WebSocketBasedClientVornConnection.h"

#include "DeleteWebSocketLater.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "MessageBroker.h"
#include "Messenger.h"
#include "NullConnectionInformationFactory.h"
#include "QObjectEndpoint.h"
#include "QObjectEndpointFactory.h"
#include "RemoteObjectInternal.h"
#include "RemoteObjectRepository.h"
#include "WebSocketBasedQVariantCourier.h"

#include <QSharedPointer>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <utility>

namespace Vorn::Client {

namespace {

QUrl webSocketUrl(const QUrl& url)
{
    QUrl result = url;
    if (url.scheme() == QLatin1String("vorn"))
        result.setScheme(QStringLiteral("ws"));
    else if (url.scheme() == QLatin1String("vorns"))
        result.setScheme(QStringLiteral("wss"));
    return result;
}

} // namespace

WebSocketBasedClientVornConnection::WebSocketBasedClientVornConnection(
    const QUrl& url, const QSslConfiguration& sslConfiguration, const QNetworkProxy& proxy)
    : m_host(url.host(QUrl::FullyDecoded).toLower())
    , m_port(static_cast<quint16>(qMax(url.port(), 0)))
{
    QSharedPointer<QWebSocket> socket(
        new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr), &deleteWebSocketLater);
    auto* webSocketCourier
        = new WebSocketBasedQVariantCourier(socket, CourierRole::ClientRole, false, 0);
    QSharedPointer<IQVariantCourier> courier(webSocketCourier);
    socket->setSslConfiguration(sslConfiguration);
    socket->setProxy(proxy);

    // The whole stack is wired before the socket is opened: open() may report its error at once,
    // and that error must reach the endpoint factory and so this connection.
    QSharedPointer<MessageBroker> broker(new MessageBroker(courier));
    QSharedPointer<IConnectionInformationFactory> connectionInformationFactory(
        new NullConnectionInformationFactory);
    m_endpointFactory = new QObjectEndpointFactory(Vorn::Server::RemoteObjectRepository(), broker,
                                                   connectionInformationFactory);
    connect(m_endpointFactory, &IQObjectEndpointFactory::error, this,
            &WebSocketBasedClientVornConnection::finish);
    connect(m_endpointFactory, &IQObjectEndpointFactory::finished, this,
            &WebSocketBasedClientVornConnection::finish);

    socket->open(webSocketUrl(url));
    // The WebSocket makes its TCP or TLS socket, as its child, when it opens; the courier bounds
    // the output that waits in it for a server that does not read.
    webSocketCourier->setTransportSocket(
        socket->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly));
}

WebSocketBasedClientVornConnection::~WebSocketBasedClientVornConnection()
{
    finish();
}

RemoteObjectInternal* WebSocketBasedClientVornConnection::createRemoteObjectInternal(
    const char* className, const QVariant& argument, const QUrl& url)
{
    if (!m_endpointFactory)
        return nullptr;

    const QSharedPointer<QObjectEndpoint> endpoint = m_endpointFactory->createEndpoint();
    if (!endpoint)
        qFatal("QObject endpoint is null.");

    const QByteArray name(className);
    auto* internal = new RemoteObjectInternal(endpoint, name);

    // The instantiation request leaves before the server has answered the endpoint request;
    // the courier keeps their order, so the server sees the endpoint request first.
    if (!name.isEmpty() && url.isValid() && !url.isEmpty()) {
        const QByteArray objectId = generateId();
        endpoint->pendingInstantiations().insert(objectId);
        const InstantiateQObjectRequest request(name, objectId, url, argument);
        endpoint->messenger()->sendMessage(QVariant::fromValue(request));
        internal->setObjectId(objectId);
    }

    m_internals.insert(internal);
    connect(internal, &RemoteObjectInternal::error, this,
            &WebSocketBasedClientVornConnection::onRemoteObjectInternalError);
    connect(internal, &RemoteObjectInternal::disconnected, this,
            &WebSocketBasedClientVornConnection::onRemoteObjectInternalDisconnected);
    connect(internal, &QObject::destroyed, this,
            &WebSocketBasedClientVornConnection::onRemoteObjectInternalDestroyed);
    return internal;
}

void WebSocketBasedClientVornConnection::finish()
{
    for (RemoteObjectInternal* internal : qAsConst(m_internals))
        disconnect(internal, nullptr, this, nullptr);
    m_internals.clear();

    if (!m_endpointFactory)
        return;

    // Deferred: finish() may run within one of the factory's own signals. Its deletion releases
    // the broker, which ends every messenger still open, so each remaining internal reports a
    // dropped connection; the socket is closed normally.
    disconnect(m_endpointFactory, nullptr, this, nullptr);
    IQObjectEndpointFactory* endpointFactory = std::exchange(m_endpointFactory, nullptr);
    endpointFactory->deleteLater();
    emit finished();
}

void WebSocketBasedClientVornConnection::onRemoteObjectInternalError(Vorn::ErrorInfo errorInfo)
{
    if (errorInfo == makeErrorInfo(ConnectionDroppedError)) {
        onRemoteObjectInternalDisconnected();
        return;
    }
    finish();
}

void WebSocketBasedClientVornConnection::onRemoteObjectInternalDisconnected()
{
    detachInternal(sender());
}

void WebSocketBasedClientVornConnection::onRemoteObjectInternalDestroyed(QObject* object)
{
    detachInternal(object);
}

void WebSocketBasedClientVornConnection::detachInternal(QObject* internal)
{
    // Compared as QObject pointers: a destroyed internal is no RemoteObjectInternal any more.
    for (auto it = m_internals.begin(); it != m_internals.end(); ++it) {
        if (static_cast<QObject*>(*it) == internal) {
            m_internals.erase(it);
            break;
        }
    }
    if (m_internals.isEmpty())
        finish();
}

} // namespace Vorn::Client
