/*
 * Implements Message as a handle on a shared MessagePrivate. Both filling constructors first
 * insist on a registered meta-type and end the process without one. The two stream operators must
 * keep the same order, id and then data.
 */
#include "Message.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class MessagePrivate : public QSharedData
{
public:
    MessagePrivate() = default;
    // Each field made once, from its value, rather than made empty and then assigned.
    MessagePrivate(const QByteArray& messengerId, const QVariant& data)
        : messengerId(messengerId)
        , data(data)
    { }

    QByteArray messengerId;
    QVariant data;
};

Message::Message()
    : d(new MessagePrivate)
{
    requireMessageTypeId(messageTypeId<Message>());
}

Message::Message(const QByteArray& messengerId, const QVariant& data)
    : d(new MessagePrivate(messengerId, data))
{
    requireMessageTypeId(messageTypeId<Message>());
}

Message::Message(const Message& other) = default;
// A message that has been moved from may hold no MessagePrivate, so only assign to it or destroy
// it.
Message::Message(Message&& other) noexcept = default;
Message& Message::operator=(const Message& other) = default;
Message& Message::operator=(Message&& other) noexcept = default;
Message::~Message() = default;

QByteArray Message::messengerId() const
{
    return d->messengerId;
}

const QVariant& Message::data() const
{
    return d->data;
}

DataStream& operator<<(DataStream& stream, const Message& message)
{
    stream << message.messengerId() << message.data();
    return stream;
}

DataStream& operator>>(DataStream& stream, Message& message)
{
    // Dereferencing the non-const pointer detaches, so reading into a message leaves its copies
    // unchanged. Taking the reference once avoids repeating that check for each field.
    MessagePrivate& d = *message.d;
    stream >> d.messengerId >> d.data;
    return stream;
}

template<> int messageTypeId<Message>()
{
    return registerMessageTypeOnce<Message>();
}

} // namespace Vorn
