/*
 * Carries one messenger id as an implicitly shared value that the stream operators write and read.
 * Copies share one private object until a non-const access through the pointer detaches them.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
class MessengerFinishedResponsePrivate;

// Acknowledges a MessengerFinishedRequest.
class VORN_SDK_EXPORT MessengerFinishedResponse
{
public:
    MessengerFinishedResponse();
    explicit MessengerFinishedResponse(const QByteArray& messengerId);
    MessengerFinishedResponse(const MessengerFinishedResponse& other);
    MessengerFinishedResponse(MessengerFinishedResponse&& other) noexcept;
    MessengerFinishedResponse& operator=(const MessengerFinishedResponse& other);
    MessengerFinishedResponse& operator=(MessengerFinishedResponse&& other) noexcept;
    ~MessengerFinishedResponse();

    QByteArray messengerId() const;

private:
    // Reading fills the message in place and so needs access to d.
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  MessengerFinishedResponse& message);

    // The private class is only declared here, so the constructors, assignments and destructor
    // must be defined where it is complete.
    QSharedDataPointer<MessengerFinishedResponsePrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream,
                                       const MessengerFinishedResponse& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, MessengerFinishedResponse& message);

template<> VORN_SDK_EXPORT int messageTypeId<MessengerFinishedResponse>();

} // namespace Vorn

// Lets Qt containers relocate the value as plain memory.
Q_DECLARE_TYPEINFO(Vorn::MessengerFinishedResponse, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::MessengerFinishedResponse)
