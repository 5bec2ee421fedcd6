#pragma once

#include "ErrorInfo.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>

namespace Vorn {

class QObjectEndpoint;

// Makes the pairs of endpoints that serve the remote objects of one connection, one endpoint at
// each end, and reports the connection's errors to its owner.
class VORN_SDK_EXPORT IQObjectEndpointFactory : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IQObjectEndpointFactory() override;

    // A new local endpoint whose twin is being requested from the peer, or null.
    virtual QSharedPointer<Vorn::QObjectEndpoint> createEndpoint() = 0;

signals:
    void newEndpoint(QSharedPointer<Vorn::QObjectEndpoint> endpoint);
    void endpointCreationFailed(QByteArray endpointId, Vorn::ErrorInfo errorInfo);
    void error(Vorn::ErrorInfo errorInfo);
    void finished();
};

} // namespace Vorn
