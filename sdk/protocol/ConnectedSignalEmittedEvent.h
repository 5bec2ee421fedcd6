/*
 * Declares the signal-emission event as an implicitly shared value with a setter for each field,
 * which lets one event serve as a template: copy it, then change just the fields that differ.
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
// Kept incomplete here, so fields can be added to it without changing the size or layout of the
// public class.
class ConnectedSignalEmittedEventPrivate;

// One emission of a watched signal inside this process; the endpoint turns it into a
// CallSlotRequest. Its producer fills it field by field.
class VORN_SDK_EXPORT ConnectedSignalEmittedEvent
{
public:
    ConnectedSignalEmittedEvent();
    ConnectedSignalEmittedEvent(const ConnectedSignalEmittedEvent& other);
    // The source gives up its block, so calling a getter or setter on it before assigning it anew
    // would dereference null.
    ConnectedSignalEmittedEvent(ConnectedSignalEmittedEvent&& other) noexcept;
    ConnectedSignalEmittedEvent& operator=(const ConnectedSignalEmittedEvent& other);
    ConnectedSignalEmittedEvent& operator=(ConnectedSignalEmittedEvent&& other) noexcept;
    ~ConnectedSignalEmittedEvent();

    QByteArray connectionId() const;
    QByteArray senderObjectId() const;
    QByteArray signal() const;
    QByteArray receiverObjectId() const;
    QByteArray slot() const;
    QVector<QVariant> arguments() const;

    // The setters work one field at a time: an event copied between two calls holds only the
    // fields set so far.
    void setConnectionId(const QByteArray& connectionId);
    void setSenderObjectId(const QByteArray& senderObjectId);
    void setSignal(const QByteArray& signal);
    void setReceiverObjectId(const QByteArray& receiverObjectId);
    void setSlot(const QByteArray& slot);
    void setArguments(const QVector<QVariant>& arguments);

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  ConnectedSignalEmittedEvent& message);

    QSharedDataPointer<ConnectedSignalEmittedEventPrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream,
                                       const ConnectedSignalEmittedEvent& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, ConnectedSignalEmittedEvent& message);

template<> VORN_SDK_EXPORT int messageTypeId<ConnectedSignalEmittedEvent>();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::ConnectedSignalEmittedEvent, Q_MOVABLE_TYPE);
// Has to stand at global scope and after the class, since it specialises a Qt template for which
// the type must be complete.
Q_DECLARE_METATYPE(Vorn::ConnectedSignalEmittedEvent)
