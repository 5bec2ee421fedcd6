/*
 * Declares the answer to an endpoint-creation request as an implicitly shared value with no
 * setters, so its content comes from the constructor, an assignment or operator>>.
 */
#pragma once

#include "CreateEndpointRequest.h"
#include "ErrorInfo.h"
#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
class CreateEndpointResponsePrivate;

// Answers a CreateEndpointRequest, carrying the whole request.
class VORN_SDK_EXPORT CreateEndpointResponse
{
public:
    CreateEndpointResponse();
    CreateEndpointResponse(bool succeeded, const ErrorInfo& errorInfo,
                           const CreateEndpointRequest& request);
    CreateEndpointResponse(const CreateEndpointResponse& other);
    CreateEndpointResponse(CreateEndpointResponse&& other) noexcept;
    // Lets go of the old block as a whole: other responses that share it keep it, and the last one
    // to drop it deletes it.
    CreateEndpointResponse& operator=(const CreateEndpointResponse& other);
    CreateEndpointResponse& operator=(CreateEndpointResponse&& other) noexcept;
    ~CreateEndpointResponse();

    bool succeeded() const;
    ErrorInfo errorInfo() const;
    CreateEndpointRequest request() const;

private:
    // Reading writes the private block directly, as there is no setter it could use.
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  CreateEndpointResponse& message);

    QSharedDataPointer<CreateEndpointResponsePrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const CreateEndpointResponse& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, CreateEndpointResponse& message);

template<> VORN_SDK_EXPORT int messageTypeId<CreateEndpointResponse>();

} // namespace Vorn

// Adding a member that points into the object itself would make this untrue.
Q_DECLARE_TYPEINFO(Vorn::CreateEndpointResponse, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::CreateEndpointResponse)
