/*
 * Carries the ids of an endpoint and a messenger in a shared block and streams them in that order.
 * The two-argument constructor stores the ids as given and doesn't check for empty ones. Copies
 * share the block until operator>> reads into one of them.
 */
#include "CreateEndpointRequest.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class CreateEndpointRequestPrivate : public QSharedData
{
public:
    QByteArray endpointId;
    QByteArray messengerId;
};

CreateEndpointRequest::CreateEndpointRequest()
    : d(new CreateEndpointRequestPrivate)
{
    requireMessageTypeId(messageTypeId<CreateEndpointRequest>());
}

CreateEndpointRequest::CreateEndpointRequest(const QByteArray& endpointId,
                                             const QByteArray& messengerId)
    : d(new CreateEndpointRequestPrivate)
{
    d->endpointId = endpointId;
    d->messengerId = messengerId;
    // The argument is evaluated first, so registerMessageTypeOnce has run by the time
    // requireMessageTypeId gets the id.
    requireMessageTypeId(messageTypeId<CreateEndpointRequest>());
}

CreateEndpointRequest::CreateEndpointRequest(const CreateEndpointRequest& other) = default;
CreateEndpointRequest::CreateEndpointRequest(CreateEndpointRequest&& other) noexcept = default;
CreateEndpointRequest& CreateEndpointRequest::operator=(const CreateEndpointRequest& other)
    = default;
CreateEndpointRequest&
CreateEndpointRequest::operator=(CreateEndpointRequest&& other) noexcept = default;
CreateEndpointRequest::~CreateEndpointRequest() = default;

QByteArray CreateEndpointRequest::endpointId() const
{
    return d->endpointId;
}

QByteArray CreateEndpointRequest::messengerId() const
{
    return d->messengerId;
}

DataStream& operator<<(DataStream& stream, const CreateEndpointRequest& message)
{
    stream << message.endpointId() << message.messengerId();
    return stream;
}

DataStream& operator>>(DataStream& stream, CreateEndpointRequest& message)
{
    // Without the detach done by this non-const dereference, reading would also rewrite the ids in
    // the copies that share the block.
    CreateEndpointRequestPrivate& d = *message.d;
    stream >> d.endpointId >> d.messengerId;
    return stream;
}

template<> int messageTypeId<CreateEndpointRequest>()
{
    return registerMessageTypeOnce<CreateEndpointRequest>();
}

} // namespace Vorn
