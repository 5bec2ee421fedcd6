/*
 * Implements an implicitly shared message value: copies share one private block, the stream
 * operators carry its fields in a fixed order, and constructing one from scratch asks for its
 * message type id.
 */
#include "DisconnectionRequest.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class DisconnectionRequestPrivate : public QSharedData
{
public:
    QByteArray connectionId;
    quint16 reason = 0;
};

DisconnectionRequest::DisconnectionRequest()
    : d(new DisconnectionRequestPrivate)
{
    requireMessageTypeId(messageTypeId<DisconnectionRequest>());
}

DisconnectionRequest::DisconnectionRequest(const QByteArray& connectionId, quint16 reason)
    : d(new DisconnectionRequestPrivate)
{
    d->connectionId = connectionId;
    d->reason = reason;
    requireMessageTypeId(messageTypeId<DisconnectionRequest>());
}

// Defaulted here because QSharedDataPointer needs the complete private class to copy or delete it.
DisconnectionRequest::DisconnectionRequest(const DisconnectionRequest& other) = default;
DisconnectionRequest::DisconnectionRequest(DisconnectionRequest&& other) noexcept = default;
DisconnectionRequest& DisconnectionRequest::operator=(const DisconnectionRequest& other) = default;
DisconnectionRequest&
DisconnectionRequest::operator=(DisconnectionRequest&& other) noexcept = default;
DisconnectionRequest::~DisconnectionRequest() = default;

QByteArray DisconnectionRequest::connectionId() const
{
    return d->connectionId;
}

quint16 DisconnectionRequest::reason() const
{
    return d->reason;
}

DataStream& operator<<(DataStream& stream, const DisconnectionRequest& message)
{
    // The field order and the quint16 width must match operator>>, or the reader misinterprets the
    // message.
    stream << message.connectionId() << message.reason();
    return stream;
}

DataStream& operator>>(DataStream& stream, DisconnectionRequest& message)
{
    // Dereferencing the non-const pointer detaches, so other copies of this message keep their
    // values.
    DisconnectionRequestPrivate& d = *message.d;
    stream >> d.connectionId >> d.reason;
    return stream;
}

template<> int messageTypeId<DisconnectionRequest>()
{
    return registerMessageTypeOnce<DisconnectionRequest>();
}

} // namespace Vorn
