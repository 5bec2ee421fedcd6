#pragma once

#include "IQObjectEndpointFactory.h"
#include "IQVariantReader.h"
#include "RemoteObjectRepository.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QSet>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

namespace Vorn {

class IConnectionInformationFactory;
class MessageBroker;
class Messenger;

// The endpoint factory of one end of a connection. The requesting end creates a local endpoint
// on a fresh messenger and asks the other end, over the control messenger, for its twin; the
// answering end creates the twin on the same messenger id. It lives in the connection's thread
// with its broker.
class VORN_SDK_EXPORT QObjectEndpointFactory : public IQObjectEndpointFactory,
                                               private IQVariantReader
{
    Q_OBJECT

public:
    // Ends the process when the broker gives no control messenger.
    QObjectEndpointFactory(
        const Vorn::Server::RemoteObjectRepository& registry,
        QSharedPointer<Vorn::MessageBroker> broker,
        QSharedPointer<Vorn::IConnectionInformationFactory> connectionInformationFactory);
    ~QObjectEndpointFactory() override;

    QSharedPointer<Vorn::QObjectEndpoint> createEndpoint() override;

private:
    // What the control messenger receives, read directly rather than through its signal.
    void readQVariant(const QVariant& message) override { onReceivedMessage(message); }
    void onReceivedMessage(const QVariant& message);
    void onMessengerError(Vorn::ErrorInfo errorInfo);
    void onEndpointDestroyed(Vorn::QObjectEndpoint* endpoint);

    void answerCreateEndpointRequest(const QVariant& message);
    void handleCreateEndpointResponse(const QVariant& message);
    QSharedPointer<Vorn::QObjectEndpoint> makeEndpoint(QSharedPointer<Vorn::Messenger> messenger);

    Vorn::Server::RemoteObjectRepository m_registry;
    QSharedPointer<Vorn::MessageBroker> m_broker;
    QSharedPointer<Vorn::IConnectionInformationFactory> m_connectionInformationFactory;
    QSharedPointer<Vorn::Messenger> m_controlMessenger;
    // Not owned: the endpoints this factory made that still exist. A vector rather than a set:
    // a connection mostly holds few of them, and a hash table of one entry costs several times
    // the entry.
    QVector<Vorn::QObjectEndpoint*> m_endpoints;
    QSet<QByteArray> m_pendingEndpointIds;
    // Decides whether a dropped connection counts as dropped or as a failed handshake.
    bool m_endpointEstablished = false;
};

} // namespace Vorn
