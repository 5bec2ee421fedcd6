#include "IQObjectEndpointFactory.h"

#include "QObjectEndpoint.h"

namespace Vorn {

IQObjectEndpointFactory::~IQObjectEndpointFactory() = default;

void IQObjectEndpointFactory::reportNewEndpoint(const QSharedPointer<QObjectEndpoint>& endpoint)
{
    if (m_owner)
        m_owner->newEndpointMade(endpoint);
    emit newEndpoint(endpoint);
}

void IQObjectEndpointFactory::reportEndpointCreationFailed(const QByteArray& endpointId,
                                                           ErrorInfo errorInfo)
{
    if (m_owner)
        m_owner->endpointCreationFailedWith(errorInfo);
    emit endpointCreationFailed(endpointId, errorInfo);
}

void IQObjectEndpointFactory::reportError(ErrorInfo errorInfo)
{
    if (m_owner)
        m_owner->factoryFailed(errorInfo);
    emit error(errorInfo);
}

void IQObjectEndpointFactory::reportFinished()
{
    if (m_owner)
        m_owner->factoryFinished();
    emit finished();
}

} // namespace Vorn
