/*
 * Carries one signal emission, with both ends of the connection and the signal's arguments, as an
 * implicitly shared message. An event is built empty and then filled through its setters; each
 * setter detaches first, so copies taken earlier keep their values. The stream operators handle
 * the five byte arrays first and the arguments last.
 */
#include "ConnectedSignalEmittedEvent.h"

#include "DataStream.h"
#include "MessageArguments.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class ConnectedSignalEmittedEventPrivate : public QSharedData
{
public:
    QByteArray connectionId;
    QByteArray senderObjectId;
    QByteArray signal;
    QByteArray receiverObjectId;
    QByteArray slot;
    QVector<QVariant> arguments;
};

// The only constructor that asks for the type id; copies and moves come from an event that already
// exists.
ConnectedSignalEmittedEvent::ConnectedSignalEmittedEvent()
    : d(new ConnectedSignalEmittedEventPrivate)
{
    requireMessageTypeId(messageTypeId<ConnectedSignalEmittedEvent>());
}

ConnectedSignalEmittedEvent::ConnectedSignalEmittedEvent(const ConnectedSignalEmittedEvent& other)
    = default;
ConnectedSignalEmittedEvent::ConnectedSignalEmittedEvent(
    ConnectedSignalEmittedEvent&& other) noexcept = default;
ConnectedSignalEmittedEvent&
ConnectedSignalEmittedEvent::operator=(const ConnectedSignalEmittedEvent& other)
    = default;
ConnectedSignalEmittedEvent&
ConnectedSignalEmittedEvent::operator=(ConnectedSignalEmittedEvent&& other) noexcept = default;
ConnectedSignalEmittedEvent::~ConnectedSignalEmittedEvent() = default;

QByteArray ConnectedSignalEmittedEvent::connectionId() const
{
    return d->connectionId;
}

QByteArray ConnectedSignalEmittedEvent::senderObjectId() const
{
    return d->senderObjectId;
}

QByteArray ConnectedSignalEmittedEvent::signal() const
{
    return d->signal;
}

QByteArray ConnectedSignalEmittedEvent::receiverObjectId() const
{
    return d->receiverObjectId;
}

QByteArray ConnectedSignalEmittedEvent::slot() const
{
    return d->slot;
}

QVector<QVariant> ConnectedSignalEmittedEvent::arguments() const
{
    return d->arguments;
}

// If two events share a block, the first setter call on one of them copies it, which drops the old
// block's count from 2 to 1. Later setters then write in place for as long as no new copy is made.
void ConnectedSignalEmittedEvent::setConnectionId(const QByteArray& connectionId)
{
    d->connectionId = connectionId;
}

void ConnectedSignalEmittedEvent::setSenderObjectId(const QByteArray& senderObjectId)
{
    d->senderObjectId = senderObjectId;
}

void ConnectedSignalEmittedEvent::setSignal(const QByteArray& signal)
{
    d->signal = signal;
}

void ConnectedSignalEmittedEvent::setReceiverObjectId(const QByteArray& receiverObjectId)
{
    d->receiverObjectId = receiverObjectId;
}

void ConnectedSignalEmittedEvent::setSlot(const QByteArray& slot)
{
    d->slot = slot;
}

// Replaces the whole list. Changing a single argument means passing a new vector, as arguments()
// returns by value and editing its result leaves the event as it was.
void ConnectedSignalEmittedEvent::setArguments(const QVector<QVariant>& arguments)
{
    d->arguments = arguments;
}

DataStream& operator<<(DataStream& stream, const ConnectedSignalEmittedEvent& message)
{
    stream << message.connectionId() << message.senderObjectId() << message.signal()
           << message.receiverObjectId() << message.slot();
    writeMessageArguments(stream, message.arguments());
    return stream;
}

DataStream& operator>>(DataStream& stream, ConnectedSignalEmittedEvent& message)
{
    // Detaches before reading, so another event that shares this block isn't changed by the
    // stream.
    ConnectedSignalEmittedEventPrivate& d = *message.d;
    stream >> d.connectionId >> d.senderObjectId >> d.signal >> d.receiverObjectId >> d.slot;
    readMessageArguments(stream, d.arguments);
    return stream;
}

template<> int messageTypeId<ConnectedSignalEmittedEvent>()
{
    return registerMessageTypeOnce<ConnectedSignalEmittedEvent>();
}

} // namespace Vorn
