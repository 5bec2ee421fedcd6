#include "CallSlotRequest.h"

#include "DataStream.h"
#include "MessageArguments.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class CallSlotRequestPrivate : public QSharedData
{
public:
    CallSlotRequestPrivate() = default;
    // Each field made once, from its value, rather than made empty and then assigned.
    CallSlotRequestPrivate(const QByteArray& objectId, const QByteArray& slotCallId,
                           const QByteArray& slot, const QVector<QVariant>& arguments,
                           const QByteArray& connectionId)
        : objectId(objectId)
        , slotCallId(slotCallId)
        , slot(slot)
        , arguments(arguments)
        , connectionId(connectionId)
    { }

    QByteArray objectId;
    QByteArray slotCallId;
    QByteArray slot;
    QVector<QVariant> arguments;
    QByteArray connectionId;
};

CallSlotRequest::CallSlotRequest()
    : d(new CallSlotRequestPrivate)
{
    requireMessageTypeId(messageTypeId<CallSlotRequest>());
}

CallSlotRequest::CallSlotRequest(const QByteArray& objectId, const QByteArray& slotCallId,
                                 const QByteArray& slot, const QVector<QVariant>& arguments,
                                 const QByteArray& connectionId)
    : d(new CallSlotRequestPrivate(objectId, slotCallId, slot, arguments, connectionId))
{
    requireMessageTypeId(messageTypeId<CallSlotRequest>());
}

// Defaulted here and not in the header, because QSharedDataPointer needs the complete
// CallSlotRequestPrivate to copy or delete it.
CallSlotRequest::CallSlotRequest(const CallSlotRequest& other) = default;
CallSlotRequest::CallSlotRequest(CallSlotRequest&& other) noexcept = default;
CallSlotRequest& CallSlotRequest::operator=(const CallSlotRequest& other) = default;
CallSlotRequest& CallSlotRequest::operator=(CallSlotRequest&& other) noexcept = default;
CallSlotRequest::~CallSlotRequest() = default;

QByteArray CallSlotRequest::objectId() const
{
    return d->objectId;
}

QByteArray CallSlotRequest::slotCallId() const
{
    return d->slotCallId;
}

QByteArray CallSlotRequest::slot() const
{
    return d->slot;
}

QVector<QVariant> CallSlotRequest::arguments() const
{
    return d->arguments;
}

QByteArray CallSlotRequest::connectionId() const
{
    return d->connectionId;
}

DataStream& operator<<(DataStream& stream, const CallSlotRequest& message)
{
    stream << message.objectId() << message.slotCallId() << message.slot();
    // The arguments sit between slot and connectionId, so the reader has to consume them at the
    // same point.
    writeMessageArguments(stream, message.arguments());
    stream << message.connectionId();
    return stream;
}

DataStream& operator>>(DataStream& stream, CallSlotRequest& message)
{
    // The non-const dereference detaches: if a copy shares the block, this message gets its own
    // before any field is overwritten.
    CallSlotRequestPrivate& d = *message.d;
    stream >> d.objectId >> d.slotCallId >> d.slot;
    readMessageArguments(stream, d.arguments);
    stream >> d.connectionId;
    return stream;
}

template<> int messageTypeId<CallSlotRequest>()
{
    return registerMessageTypeOnce<CallSlotRequest>();
}

} // namespace Vorn
