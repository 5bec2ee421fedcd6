#pragma once

#include "ErrorInfo.h"
#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QVariant>

namespace Vorn {

class DataStream;
class CallSlotResponsePrivate;

// Result of one slot call, named by the ids of the call.
class VORN_SDK_EXPORT CallSlotResponse
{
public:
    // Needed by QMetaType, which default-constructs values, and by readers that fill an empty
    // message with operator>>.
    CallSlotResponse();
    CallSlotResponse(bool succeeded, const QByteArray& objectId, const QByteArray& slotCallId,
                     const QVariant& result, const ErrorInfo& errorInfo);
    CallSlotResponse(const CallSlotResponse& other);
    CallSlotResponse(CallSlotResponse&& other) noexcept;
    CallSlotResponse& operator=(const CallSlotResponse& other);
    CallSlotResponse& operator=(CallSlotResponse&& other) noexcept;
    ~CallSlotResponse();

    bool succeeded() const;
    QByteArray objectId() const;
    QByteArray slotCallId() const;
    const QVariant& result() const;
    ErrorInfo errorInfo() const;

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, CallSlotResponse& message);

    QSharedDataPointer<CallSlotResponsePrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const CallSlotResponse& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, CallSlotResponse& message);

// Must be declared before messageTypeId is used for this type, or that use would instantiate the
// primary template instead.
template<> VORN_SDK_EXPORT int messageTypeId<CallSlotResponse>();

} // namespace Vorn

// Holds because the only member is one pointer, which containers may relocate bytewise.
Q_DECLARE_TYPEINFO(Vorn::CallSlotResponse, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::CallSlotResponse)
