/*
 * Declares the answer to a connection request as an implicitly shared value that holds the outcome
 * and the request together.
 */
#pragma once

#include "ConnectionRequest.h"
#include "ErrorInfo.h"
#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
class ConnectionResponsePrivate;

// Answers a ConnectionRequest, carrying the whole request.
class VORN_SDK_EXPORT ConnectionResponse
{
public:
    ConnectionResponse();
    // Doesn't tie the two together: errorInfo is stored as given whether succeeded is true or
    // false.
    ConnectionResponse(bool succeeded, const ErrorInfo& errorInfo,
                       const ConnectionRequest& request);
    ConnectionResponse(const ConnectionResponse& other);
    ConnectionResponse(ConnectionResponse&& other) noexcept;
    ConnectionResponse& operator=(const ConnectionResponse& other);
    ConnectionResponse& operator=(ConnectionResponse&& other) noexcept;
    ~ConnectionResponse();

    bool succeeded() const;
    ErrorInfo errorInfo() const;
    // Returns a copy that stays valid after the response is gone, as it holds its own reference to
    // the request's block.
    ConnectionRequest request() const;

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, ConnectionResponse& message);

    QSharedDataPointer<ConnectionResponsePrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const ConnectionResponse& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, ConnectionResponse& message);

template<> VORN_SDK_EXPORT int messageTypeId<ConnectionResponse>();

} // namespace Vorn

// True as long as d is the sole member.
Q_DECLARE_TYPEINFO(Vorn::ConnectionResponse, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::ConnectionResponse)
