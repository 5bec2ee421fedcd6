/*
 * Declares a value type that pairs a messenger id with a payload, and hooks it up to streams and
 * Qt's meta-types. Copies share their state until one is read into.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QVariant>

namespace Vorn {

class DataStream;
class MessagePrivate;

// One message of a messenger, carried to the messenger with the same id at the other end.
class VORN_SDK_EXPORT Message
{
public:
    Message();
    Message(const QByteArray& messengerId, const QVariant& data);
    Message(const Message& other);
    Message(Message&& other) noexcept;
    Message& operator=(const Message& other);
    Message& operator=(Message&& other) noexcept;
    ~Message();

    QByteArray messengerId() const;
    // Rely on the reference only while this message is neither assigned to, read into nor
    // destroyed.
    const QVariant& data() const;

private:
    // Only reading needs friendship, since it fills the private state in place.
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, Message& message);

    QSharedDataPointer<MessagePrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const Message& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, Message& message);

template<> VORN_SDK_EXPORT int messageTypeId<Message>();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::Message, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::Message)
