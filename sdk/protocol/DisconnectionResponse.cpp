/*
 * Implements an implicitly shared acknowledgement that holds just the connection id, with the
 * stream operators that write and read it and the registration behind its message type id.
 */
#include "DisconnectionResponse.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class DisconnectionResponsePrivate : public QSharedData
{
public:
    QByteArray connectionId;
};

DisconnectionResponse::DisconnectionResponse()
    : d(new DisconnectionResponsePrivate)
{
    requireMessageTypeId(messageTypeId<DisconnectionResponse>());
}

DisconnectionResponse::DisconnectionResponse(const QByteArray& connectionId)
    : d(new DisconnectionResponsePrivate)
{
    d->connectionId = connectionId;
    requireMessageTypeId(messageTypeId<DisconnectionResponse>());
}

DisconnectionResponse::DisconnectionResponse(const DisconnectionResponse& other) = default;
// The moved-from message is left without private data and may only be assigned to or destroyed.
DisconnectionResponse::DisconnectionResponse(DisconnectionResponse&& other) noexcept = default;
DisconnectionResponse& DisconnectionResponse::operator=(const DisconnectionResponse& other)
    = default;
DisconnectionResponse&
DisconnectionResponse::operator=(DisconnectionResponse&& other) noexcept = default;
DisconnectionResponse::~DisconnectionResponse() = default;

QByteArray DisconnectionResponse::connectionId() const
{
    return d->connectionId;
}

DataStream& operator<<(DataStream& stream, const DisconnectionResponse& message)
{
    stream << message.connectionId();
    return stream;
}

DataStream& operator>>(DataStream& stream, DisconnectionResponse& message)
{
    // Detaches first if the data is shared, so reading into one copy leaves the others unchanged.
    DisconnectionResponsePrivate& d = *message.d;
    stream >> d.connectionId;
    return stream;
}

// Declared in the header, so the constructors above use this specialization rather than the
// primary template.
template<> int messageTypeId<DisconnectionResponse>()
{
    return registerMessageTypeOnce<DisconnectionResponse>();
}

} // namespace Vorn
