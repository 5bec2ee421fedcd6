/*
 * Declares the endpoint-creation request as an implicitly shared value that can be streamed and
 * kept in a QVariant.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
class CreateEndpointRequestPrivate;

// Asks the peer's endpoint factory for the twin of a new endpoint.
class VORN_SDK_EXPORT CreateEndpointRequest
{
public:
    CreateEndpointRequest();
    CreateEndpointRequest(const QByteArray& endpointId, const QByteArray& messengerId);
    CreateEndpointRequest(const CreateEndpointRequest& other);
    // Takes over the block without touching the reference count, which leaves the source null
    // until it is assigned again.
    CreateEndpointRequest(CreateEndpointRequest&& other) noexcept;
    CreateEndpointRequest& operator=(const CreateEndpointRequest& other);
    CreateEndpointRequest& operator=(CreateEndpointRequest&& other) noexcept;
    ~CreateEndpointRequest();

    QByteArray endpointId() const;
    QByteArray messengerId() const;

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  CreateEndpointRequest& message);

    // Reads through a const request go straight to the block; a non-const access copies it first
    // if it is shared.
    QSharedDataPointer<CreateEndpointRequestPrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const CreateEndpointRequest& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, CreateEndpointRequest& message);

template<> VORN_SDK_EXPORT int messageTypeId<CreateEndpointRequest>();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::CreateEndpointRequest, Q_MOVABLE_TYPE);
// Requires the public default constructor, copy constructor and destructor.
Q_DECLARE_METATYPE(Vorn::CreateEndpointRequest)
