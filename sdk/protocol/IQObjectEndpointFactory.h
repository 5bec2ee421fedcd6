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
    // The one object that acts on what the factory reports, called directly before each signal
    // is emitted for whoever else listens: a connection fewer per signal and connection.
    class Owner
    {
    public:
        virtual void newEndpointMade(QSharedPointer<Vorn::QObjectEndpoint> endpoint) = 0;
        virtual void endpointCreationFailedWith(Vorn::ErrorInfo errorInfo) = 0;
        virtual void factoryFailed(Vorn::ErrorInfo errorInfo) = 0;
        virtual void factoryFinished() = 0;

    protected:
        ~Owner() = default;
    };

    using QObject::QObject;
    ~IQObjectEndpointFactory() override;

    // Null, or an owner that stays until it unsets itself.
    void setOwner(Owner* owner) { m_owner = owner; }

    // A new local endpoint whose twin is being requested from the peer, or null.
    virtual QSharedPointer<Vorn::QObjectEndpoint> createEndpoint() = 0;

signals:
    void newEndpoint(QSharedPointer<Vorn::QObjectEndpoint> endpoint);
    void endpointCreationFailed(QByteArray endpointId, Vorn::ErrorInfo errorInfo);
    void error(Vorn::ErrorInfo errorInfo);
    void finished();

protected:
    // Tell the owner, then emit the signal of the same name.
    void reportNewEndpoint(const QSharedPointer<Vorn::QObjectEndpoint>& endpoint);
    void reportEndpointCreationFailed(const QByteArray& endpointId, Vorn::ErrorInfo errorInfo);
    void reportError(Vorn::ErrorInfo errorInfo);
    void reportFinished();

private:
    Owner* m_owner = nullptr;
};

} // namespace Vorn
