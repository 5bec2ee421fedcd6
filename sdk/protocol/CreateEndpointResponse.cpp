/*
 * Reports whether an endpoint request worked, with the error and the request itself. As the
 * request travels back, the receiver can read both ids from the answer. The three fields are
 * streamed on success and failure alike, so the layout doesn't depend on the flag.
 */
#include "CreateEndpointResponse.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class CreateEndpointResponsePrivate : public QSharedData
{
public:
    // Without this initialiser a default-built response would hold an indeterminate bool, and
    // streaming it out would read that value.
    bool succeeded = false;
    ErrorInfo errorInfo;
    CreateEndpointRequest request;
};

CreateEndpointResponse::CreateEndpointResponse()
    : d(new CreateEndpointResponsePrivate)
{
    requireMessageTypeId(messageTypeId<CreateEndpointResponse>());
}

CreateEndpointResponse::CreateEndpointResponse(bool succeeded, const ErrorInfo& errorInfo,
                                               const CreateEndpointRequest& request)
    : d(new CreateEndpointResponsePrivate)
{
    d->succeeded = succeeded;
    d->errorInfo = errorInfo;
    // Shares the request's block instead of copying its ids; a later read into the caller's
    // request detaches there and leaves this one alone.
    d->request = request;
    requireMessageTypeId(messageTypeId<CreateEndpointResponse>());
}

CreateEndpointResponse::CreateEndpointResponse(const CreateEndpointResponse& other) = default;
CreateEndpointResponse::CreateEndpointResponse(CreateEndpointResponse&& other) noexcept = default;
CreateEndpointResponse& CreateEndpointResponse::operator=(const CreateEndpointResponse& other)
    = default;
CreateEndpointResponse&
CreateEndpointResponse::operator=(CreateEndpointResponse&& other) noexcept = default;
CreateEndpointResponse::~CreateEndpointResponse() = default;

bool CreateEndpointResponse::succeeded() const
{
    return d->succeeded;
}

ErrorInfo CreateEndpointResponse::errorInfo() const
{
    return d->errorInfo;
}

CreateEndpointRequest CreateEndpointResponse::request() const
{
    return d->request;
}

DataStream& operator<<(DataStream& stream, const CreateEndpointResponse& message)
{
    stream << message.succeeded() << message.errorInfo() << message.request();
    return stream;
}

DataStream& operator>>(DataStream& stream, CreateEndpointResponse& message)
{
    CreateEndpointResponsePrivate& d = *message.d;
    stream >> d.succeeded >> d.errorInfo >> d.request;
    return stream;
}

// Defined after the constructors use it, which works because the header has already declared the
// specialisation.
template<> int messageTypeId<CreateEndpointResponse>()
{
    return registerMessageTypeOnce<CreateEndpointResponse>();
}

} // namespace Vorn
