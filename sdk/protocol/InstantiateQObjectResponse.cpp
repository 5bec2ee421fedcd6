/*
 * Implements an implicitly shared reply that holds an outcome, an error and the full request. The
 * nested request is itself shared, so storing or returning it copies a pointer rather than its
 * fields. Streaming carries the outcome, the error and then the request, which goes through its
 * own stream operators.
 */
#include "InstantiateQObjectResponse.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class InstantiateQObjectResponsePrivate : public QSharedData
{
public:
    // A default-constructed response reports failure until operator>> or an assignment replaces
    // the value.
    bool succeeded = false;
    ErrorInfo errorInfo;
    // Its default constructor asks for the request's message type id, so making a response covers
    // both types.
    InstantiateQObjectRequest request;
};

InstantiateQObjectResponse::InstantiateQObjectResponse()
    : d(new InstantiateQObjectResponsePrivate)
{
    requireMessageTypeId(messageTypeId<InstantiateQObjectResponse>());
}

InstantiateQObjectResponse::InstantiateQObjectResponse(bool succeeded, const ErrorInfo& errorInfo,
                                                       const InstantiateQObjectRequest& request)
    : d(new InstantiateQObjectResponsePrivate)
{
    d->succeeded = succeeded;
    d->errorInfo = errorInfo;
    d->request = request;
    requireMessageTypeId(messageTypeId<InstantiateQObjectResponse>());
}

InstantiateQObjectResponse::InstantiateQObjectResponse(const InstantiateQObjectResponse& other)
    = default;
InstantiateQObjectResponse::InstantiateQObjectResponse(
    InstantiateQObjectResponse&& other) noexcept = default;
InstantiateQObjectResponse&
InstantiateQObjectResponse::operator=(const InstantiateQObjectResponse& other)
    = default;
InstantiateQObjectResponse&
InstantiateQObjectResponse::operator=(InstantiateQObjectResponse&& other) noexcept = default;
InstantiateQObjectResponse::~InstantiateQObjectResponse() = default;

bool InstantiateQObjectResponse::succeeded() const
{
    return d->succeeded;
}

ErrorInfo InstantiateQObjectResponse::errorInfo() const
{
    return d->errorInfo;
}

InstantiateQObjectRequest InstantiateQObjectResponse::request() const
{
    return d->request;
}

DataStream& operator<<(DataStream& stream, const InstantiateQObjectResponse& message)
{
    // errorInfo is written even on success, so the sequence of fields does not depend on the
    // outcome.
    stream << message.succeeded() << message.errorInfo() << message.request();
    return stream;
}

DataStream& operator>>(DataStream& stream, InstantiateQObjectResponse& message)
{
    // Detaches the response's own data here; the nested request detaches separately when it is
    // read.
    InstantiateQObjectResponsePrivate& d = *message.d;
    stream >> d.succeeded >> d.errorInfo >> d.request;
    return stream;
}

template<> int messageTypeId<InstantiateQObjectResponse>()
{
    return registerMessageTypeOnce<InstantiateQObjectResponse>();
}

} // namespace Vorn
