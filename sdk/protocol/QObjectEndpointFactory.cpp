#include "QObjectEndpointFactory.h"

#include "CreateEndpointRequest.h"
#include "CreateEndpointResponse.h"
#include "IConnectionInformationFactory.h"
#include "Ids.h"
#include "MessageBroker.h"
#include "Messenger.h"
#include "QObjectEndpoint.h"

namespace Vorn {

QObjectEndpointFactory::QObjectEndpointFactory(
    const Server::RemoteObjectRepository& registry, QSharedPointer<MessageBroker> broker,
    QSharedPointer<IConnectionInformationFactory> connectionInformationFactory)
    : m_registry(registry)
    , m_broker(std::move(broker))
    , m_connectionInformationFactory(std::move(connectionInformationFactory))
{
    if (m_broker)
        m_controlMessenger = m_broker->createMessenger(QByteArray(endpointFactoryMessengerId));
    if (!m_controlMessenger)
        qFatal("Messenger is null.");

    m_controlMessenger->setReader(this);
    connect(m_controlMessenger.data(), &Messenger::finished, this,
            &QObjectEndpointFactory::reportFinished);
    connect(m_controlMessenger.data(), &Messenger::error, this,
            &QObjectEndpointFactory::onMessengerError);
}

QObjectEndpointFactory::~QObjectEndpointFactory()
{
    m_controlMessenger->setReader(nullptr);
    disconnect(m_controlMessenger.data(), nullptr, this, nullptr);
    for (QObjectEndpoint* endpoint : std::as_const(m_endpoints))
        disconnect(endpoint, nullptr, this, nullptr);
    m_endpoints.clear();
    m_pendingEndpointIds.clear();
    m_controlMessenger.reset();
    m_connectionInformationFactory.reset();
    m_broker.reset();
}

QSharedPointer<QObjectEndpoint>
QObjectEndpointFactory::makeEndpoint(QSharedPointer<Messenger> messenger)
{
    QSharedPointer<QObjectEndpoint> endpoint(
        new QObjectEndpoint(m_registry, std::move(messenger), m_connectionInformationFactory));
    connect(endpoint.data(), &QObjectEndpoint::endpointDestroyed, this,
            &QObjectEndpointFactory::onEndpointDestroyed);
    m_endpoints.append(endpoint.data());
    return endpoint;
}

QSharedPointer<QObjectEndpoint> QObjectEndpointFactory::createEndpoint()
{
    if (!m_broker)
        return nullptr;
    const QByteArray messengerId = generateId();
    QSharedPointer<Messenger> messenger = m_broker->createMessenger(messengerId);
    if (!messenger)
        return nullptr;

    QSharedPointer<QObjectEndpoint> endpoint = makeEndpoint(std::move(messenger));
    // What the caller sends on the endpoint's messenger goes out after this request, so the
    // twin exists by the time it arrives.
    m_controlMessenger->sendMessage(
        QVariant::fromValue(CreateEndpointRequest(endpoint->id(), messengerId)));
    // The id stays pending until an answer arrives, even if the endpoint is destroyed in the
    // meantime.
    m_pendingEndpointIds.insert(endpoint->id());
    return endpoint;
}

void QObjectEndpointFactory::onReceivedMessage(const QVariant& message)
{
    const int type = message.userType();
    if (type == messageTypeId<CreateEndpointRequest>())
        answerCreateEndpointRequest(message);
    else if (type == messageTypeId<CreateEndpointResponse>())
        handleCreateEndpointResponse(message);
    else
        reportError(makeErrorInfo(InvalidMessageError));
}

void QObjectEndpointFactory::answerCreateEndpointRequest(const QVariant& message)
{
    if (!m_broker)
        return;
    const CreateEndpointRequest request = message.value<CreateEndpointRequest>();
    const auto refuse = [&] {
        const ErrorInfo errorInfo = makeErrorInfo(InvalidMessageError);
        m_controlMessenger->sendMessage(
            QVariant::fromValue(CreateEndpointResponse(false, errorInfo, request)));
        reportEndpointCreationFailed(request.endpointId(), errorInfo);
    };

    // Validated before the broker sees the id: it takes an invalid one for a fatal mistake.
    if (!isValidId(request.endpointId()) || !isValidId(request.messengerId()))
        return refuse();
    // Null when the id is already in use; the broker has logged it.
    QSharedPointer<Messenger> messenger = m_broker->createMessenger(request.messengerId());
    if (!messenger)
        return refuse();

    QSharedPointer<QObjectEndpoint> endpoint = makeEndpoint(std::move(messenger));
    m_endpointEstablished = true;
    m_controlMessenger->sendMessage(
        QVariant::fromValue(CreateEndpointResponse(true, ErrorInfo(), request)));
    reportNewEndpoint(endpoint);
    emit endpoint->connected();
}

void QObjectEndpointFactory::handleCreateEndpointResponse(const QVariant& message)
{
    const CreateEndpointResponse response = message.value<CreateEndpointResponse>();
    const QByteArray endpointId = response.request().endpointId();
    if (!m_pendingEndpointIds.remove(endpointId)) {
        reportError(makeErrorInfo(InvalidMessageError));
        return;
    }

    QObjectEndpoint* endpoint = nullptr;
    for (QObjectEndpoint* candidate : std::as_const(m_endpoints)) {
        if (candidate->id() == endpointId) {
            endpoint = candidate;
            break;
        }
    }
    // Destroyed while its request was under way.
    if (!endpoint)
        return;

    if (response.succeeded()) {
        m_endpointEstablished = true;
        emit endpoint->connected();
    } else {
        reportEndpointCreationFailed(endpointId, response.errorInfo());
    }
}

void QObjectEndpointFactory::onMessengerError(ErrorInfo errorInfo)
{
    if (errorInfo == makeErrorInfo(ConnectionDroppedError) && !m_endpointEstablished) {
        reportError(makeErrorInfo(VornHandshakeFailedError));
        return;
    }
    reportError(errorInfo);
}

void QObjectEndpointFactory::onEndpointDestroyed(QObjectEndpoint* endpoint)
{
    if (!endpoint)
        return;
    m_endpoints.removeOne(endpoint);
}

} // namespace Vorn
