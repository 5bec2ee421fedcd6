/*
 * Declares a value message that carries one connection id behind a shared pointer, together with
 * the stream operators and the type id specialization it is sent and recognised with.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
// Left incomplete here, so the special members must be defined where the class is complete.
class DisconnectionResponsePrivate;

// Acknowledges a DisconnectionRequest.
class VORN_SDK_EXPORT DisconnectionResponse
{
public:
    DisconnectionResponse();
    explicit DisconnectionResponse(const QByteArray& connectionId);
    DisconnectionResponse(const DisconnectionResponse& other);
    DisconnectionResponse(DisconnectionResponse&& other) noexcept;
    DisconnectionResponse& operator=(const DisconnectionResponse& other);
    DisconnectionResponse& operator=(DisconnectionResponse&& other) noexcept;
    ~DisconnectionResponse();

    QByteArray connectionId() const;

private:
    // Only reading needs friendship: there are no setters, while writing uses the public accessor.
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  DisconnectionResponse& message);

    QSharedDataPointer<DisconnectionResponsePrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const DisconnectionResponse& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, DisconnectionResponse& message);

template<> VORN_SDK_EXPORT int messageTypeId<DisconnectionResponse>();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::DisconnectionResponse, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::DisconnectionResponse)
