/*
 * Declares the reply to an instantiation request: a flag, an error and the request itself, kept in
 * one implicitly shared block. Carrying the request lets the receiver find the object through
 * request().objectId() without a separate id field.
 */
#pragma once

#include "ErrorInfo.h"
#include "InstantiateQObjectRequest.h"
#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
class InstantiateQObjectResponsePrivate;

// Answers an InstantiateQObjectRequest, carrying the whole request.
class VORN_SDK_EXPORT InstantiateQObjectResponse
{
public:
    InstantiateQObjectResponse();
    // The arguments are stored as given; the flag and errorInfo are not compared, so the caller
    // must keep them consistent.
    InstantiateQObjectResponse(bool succeeded, const ErrorInfo& errorInfo,
                               const InstantiateQObjectRequest& request);
    InstantiateQObjectResponse(const InstantiateQObjectResponse& other);
    InstantiateQObjectResponse(InstantiateQObjectResponse&& other) noexcept;
    InstantiateQObjectResponse& operator=(const InstantiateQObjectResponse& other);
    InstantiateQObjectResponse& operator=(InstantiateQObjectResponse&& other) noexcept;
    ~InstantiateQObjectResponse();

    bool succeeded() const;
    ErrorInfo errorInfo() const;
    InstantiateQObjectRequest request() const;

private:
    // A friend because there are no setters; operator<< manages with the accessors.
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  InstantiateQObjectResponse& message);

    QSharedDataPointer<InstantiateQObjectResponsePrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream,
                                       const InstantiateQObjectResponse& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, InstantiateQObjectResponse& message);

template<> VORN_SDK_EXPORT int messageTypeId<InstantiateQObjectResponse>();

} // namespace Vorn

// Holds as long as the shared pointer is the only member.
Q_DECLARE_TYPEINFO(Vorn::InstantiateQObjectResponse, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::InstantiateQObjectResponse)
