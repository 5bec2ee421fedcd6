#pragma once

#include "ConnectionInfo.h"
#include "ConnectionInformationData.h"
#include "IConnectionInformationFactory.h"

#include <QSharedDataPointer>

class QTcpSocket;

namespace Vorn {

// Makes the information objects of one connection; all of them share one snapshot taken when
// the factory is built.
class ConnectionInformationFactory : public IConnectionInformationFactory
{
public:
    // rawSocket is the TCP or TLS socket under the WebSocket, after its TLS handshake;
    // connectionInfo holds the addresses with the proxy headers applied.
    ConnectionInformationFactory(QTcpSocket* rawSocket, const Vorn::ConnectionInfo& connectionInfo);
    ~ConnectionInformationFactory() override;

    QSharedPointer<Vorn::ConnectionInformation> create(const QVariant& argument) override;

private:
    QSharedDataPointer<ConnectionInformationData> d;
};

} // namespace Vorn
