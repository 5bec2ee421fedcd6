/*
 * Names both ends of a wanted signal-slot connection, sender with signal and receiver with slot,
 * under one connection id, and streams these five fields. There are no setters: apart from
 * assignment, the values come from the five-argument constructor or from operator>>. The block
 * that holds them is reference-counted and shared between copies.
 */
#include "ConnectionRequest.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class ConnectionRequestPrivate : public QSharedData
{
public:
    QByteArray connectionId;
    QByteArray senderObjectId;
    QByteArray signal;
    QByteArray receiverObjectId;
    QByteArray slot;
};

ConnectionRequest::ConnectionRequest()
    : d(new ConnectionRequestPrivate)
{
    requireMessageTypeId(messageTypeId<ConnectionRequest>());
}

// All five parameters have the same type, so the compiler can't catch swapped arguments; the order
// is connection id, sender, signal, receiver, slot.
ConnectionRequest::ConnectionRequest(const QByteArray& connectionId,
                                     const QByteArray& senderObjectId, const QByteArray& signal,
                                     const QByteArray& receiverObjectId, const QByteArray& slot)
    : d(new ConnectionRequestPrivate)
{
    d->connectionId = connectionId;
    d->senderObjectId = senderObjectId;
    d->signal = signal;
    d->receiverObjectId = receiverObjectId;
    d->slot = slot;
    requireMessageTypeId(messageTypeId<ConnectionRequest>());
}

ConnectionRequest::ConnectionRequest(const ConnectionRequest& other) = default;
ConnectionRequest::ConnectionRequest(ConnectionRequest&& other) noexcept = default;
ConnectionRequest& ConnectionRequest::operator=(const ConnectionRequest& other) = default;
ConnectionRequest& ConnectionRequest::operator=(ConnectionRequest&& other) noexcept = default;
ConnectionRequest::~ConnectionRequest() = default;

QByteArray ConnectionRequest::connectionId() const
{
    return d->connectionId;
}

QByteArray ConnectionRequest::senderObjectId() const
{
    return d->senderObjectId;
}

QByteArray ConnectionRequest::signal() const
{
    return d->signal;
}

QByteArray ConnectionRequest::receiverObjectId() const
{
    return d->receiverObjectId;
}

QByteArray ConnectionRequest::slot() const
{
    return d->slot;
}

DataStream& operator<<(DataStream& stream, const ConnectionRequest& message)
{
    // Has to match operator>> field for field: all five are byte arrays, so a swapped pair would
    // still parse but end up in the wrong members.
    stream << message.connectionId() << message.senderObjectId() << message.signal()
           << message.receiverObjectId() << message.slot();
    return stream;
}

DataStream& operator>>(DataStream& stream, ConnectionRequest& message)
{
    // The message is non-const, so this dereference gives it a block of its own if the current one
    // is shared.
    ConnectionRequestPrivate& d = *message.d;
    stream >> d.connectionId >> d.senderObjectId >> d.signal >> d.receiverObjectId >> d.slot;
    return stream;
}

template<> int messageTypeId<ConnectionRequest>()
{
    return registerMessageTypeOnce<ConnectionRequest>();
}

} // namespace Vorn
