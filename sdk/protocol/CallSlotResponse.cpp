#include "CallSlotResponse.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class CallSlotResponsePrivate : public QSharedData
{
public:
    CallSlotResponsePrivate() = default;
    // Each field made once, from its value, rather than made empty and then assigned.
    CallSlotResponsePrivate(bool succeeded, const QByteArray& objectId,
                            const QByteArray& slotCallId, const QVariant& result,
                            const ErrorInfo& errorInfo)
        : succeeded(succeeded)
        , objectId(objectId)
        , slotCallId(slotCallId)
        , result(result)
        , errorInfo(errorInfo)
    { }

    // Starts as false, so that a default-built response neither holds an indeterminate bool nor
    // reads as a success.
    bool succeeded = false;
    QByteArray objectId;
    QByteArray slotCallId;
    QVariant result;
    ErrorInfo errorInfo;
};

CallSlotResponse::CallSlotResponse()
    : d(new CallSlotResponsePrivate)
{
    requireMessageTypeId(messageTypeId<CallSlotResponse>());
}

CallSlotResponse::CallSlotResponse(bool succeeded, const QByteArray& objectId,
                                   const QByteArray& slotCallId, const QVariant& result,
                                   const ErrorInfo& errorInfo)
    : d(new CallSlotResponsePrivate(succeeded, objectId, slotCallId, result, errorInfo))
{
    requireMessageTypeId(messageTypeId<CallSlotResponse>());
}

CallSlotResponse::CallSlotResponse(const CallSlotResponse& other) = default;
CallSlotResponse::CallSlotResponse(CallSlotResponse&& other) noexcept = default;
CallSlotResponse& CallSlotResponse::operator=(const CallSlotResponse& other) = default;
CallSlotResponse& CallSlotResponse::operator=(CallSlotResponse&& other) noexcept = default;
CallSlotResponse::~CallSlotResponse() = default;

bool CallSlotResponse::succeeded() const
{
    return d->succeeded;
}

QByteArray CallSlotResponse::objectId() const
{
    return d->objectId;
}

QByteArray CallSlotResponse::slotCallId() const
{
    return d->slotCallId;
}

const QVariant& CallSlotResponse::result() const
{
    return d->result;
}

ErrorInfo CallSlotResponse::errorInfo() const
{
    return d->errorInfo;
}

DataStream& operator<<(DataStream& stream, const CallSlotResponse& message)
{
    stream << message.succeeded() << message.objectId() << message.slotCallId() << message.result()
           << message.errorInfo();
    return stream;
}

DataStream& operator>>(DataStream& stream, CallSlotResponse& message)
{
    // Bound once, so the sharing check and a possible copy of the block happen here and not again
    // for each of the five fields.
    CallSlotResponsePrivate& d = *message.d;
    stream >> d.succeeded >> d.objectId >> d.slotCallId >> d.result >> d.errorInfo;
    return stream;
}

template<> int messageTypeId<CallSlotResponse>()
{
    return registerMessageTypeOnce<CallSlotResponse>();
}

} // namespace Vorn
