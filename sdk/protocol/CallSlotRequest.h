/*
 * Declares the slot-call message as a value type with its data behind one shared pointer, so that
 * copying it costs a reference count and not a copy of the arguments.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QVariant>
#include <QVector>

namespace Vorn {

class DataStream;
class CallSlotRequestPrivate;

// Calls a remote slot; connectionId is empty for a direct call and names the
// signal-slot connection when an emission is delivered.
class VORN_SDK_EXPORT CallSlotRequest
{
public:
    CallSlotRequest();
    CallSlotRequest(const QByteArray& objectId, const QByteArray& slotCallId,
                    const QByteArray& slot, const QVector<QVariant>& arguments,
                    const QByteArray& connectionId);
    CallSlotRequest(const CallSlotRequest& other);
    // Move construction leaves the source with a null d; it may then only be assigned to or
    // destroyed, as a getter would dereference null.
    CallSlotRequest(CallSlotRequest&& other) noexcept;
    CallSlotRequest& operator=(const CallSlotRequest& other);
    CallSlotRequest& operator=(CallSlotRequest&& other) noexcept;
    ~CallSlotRequest();

    QByteArray objectId() const;
    QByteArray slotCallId() const;
    QByteArray slot() const;
    QVector<QVariant> arguments() const;
    QByteArray connectionId() const;

private:
    // Only reading needs friendship, as it writes into d; operator<< gets by with the public
    // getters.
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, CallSlotRequest& message);

    QSharedDataPointer<CallSlotRequestPrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const CallSlotRequest& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, CallSlotRequest& message);

template<> VORN_SDK_EXPORT int messageTypeId<CallSlotRequest>();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::CallSlotRequest, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::CallSlotRequest)
