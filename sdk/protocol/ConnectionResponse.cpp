/*
 * Pairs a success flag and an error with the request they answer. The request is held by value, so
 * it shares its block with the caller's copy, and it is streamed through its own operators. The
 * stream order is flag, error, request.
 */
#include "ConnectionResponse.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class ConnectionResponsePrivate : public QSharedData
{
public:
    bool succeeded = false;
    ErrorInfo errorInfo;
    ConnectionRequest request;
};

// The nested request is default-built along with the block, so its own requireMessageTypeId call
// runs before the one here.
ConnectionResponse::ConnectionResponse()
    : d(new ConnectionResponsePrivate)
{
    requireMessageTypeId(messageTypeId<ConnectionResponse>());
}

ConnectionResponse::ConnectionResponse(bool succeeded, const ErrorInfo& errorInfo,
                                       const ConnectionRequest& request)
    : d(new ConnectionResponsePrivate)
{
    d->succeeded = succeeded;
    d->errorInfo = errorInfo;
    d->request = request;
    requireMessageTypeId(messageTypeId<ConnectionResponse>());
}

ConnectionResponse::ConnectionResponse(const ConnectionResponse& other) = default;
ConnectionResponse::ConnectionResponse(ConnectionResponse&& other) noexcept = default;
ConnectionResponse& ConnectionResponse::operator=(const ConnectionResponse& other) = default;
ConnectionResponse& ConnectionResponse::operator=(ConnectionResponse&& other) noexcept = default;
ConnectionResponse::~ConnectionResponse() = default;

bool ConnectionResponse::succeeded() const
{
    return d->succeeded;
}

ErrorInfo ConnectionResponse::errorInfo() const
{
    return d->errorInfo;
}

ConnectionRequest ConnectionResponse::request() const
{
    return d->request;
}

DataStream& operator<<(DataStream& stream, const ConnectionResponse& message)
{
    stream << message.succeeded() << message.errorInfo() << message.request();
    return stream;
}

DataStream& operator>>(DataStream& stream, ConnectionResponse& message)
{
    ConnectionResponsePrivate& d = *message.d;
    // Two levels detach: the dereference above splits off the response's block, and the nested
    // operator>> then splits off the request's, which the copied block still shares.
    stream >> d.succeeded >> d.errorInfo >> d.request;
    return stream;
}

template<> int messageTypeId<ConnectionResponse>()
{
    return registerMessageTypeOnce<ConnectionResponse>();
}

} // namespace Vorn
