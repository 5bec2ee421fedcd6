/*
 * Implements the answer to a finished request, as an implicitly shared value whose stream form is
 * just the messenger id. MessageBroker sends it when the peer drops a messenger, and on receiving
 * one stops treating that id as finishing.
 */
#include "MessengerFinishedResponse.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class MessengerFinishedResponsePrivate : public QSharedData
{
public:
    QByteArray messengerId;
};

MessengerFinishedResponse::MessengerFinishedResponse()
    : d(new MessengerFinishedResponsePrivate)
{
    // Even an empty response needs the registration, since a value to be read from a stream is
    // default-constructed first; failure ends the process.
    requireMessageTypeId(messageTypeId<MessengerFinishedResponse>());
}

MessengerFinishedResponse::MessengerFinishedResponse(const QByteArray& messengerId)
    : d(new MessengerFinishedResponsePrivate)
{
    d->messengerId = messengerId;
    requireMessageTypeId(messageTypeId<MessengerFinishedResponse>());
}

MessengerFinishedResponse::MessengerFinishedResponse(const MessengerFinishedResponse& other)
    = default;
MessengerFinishedResponse::MessengerFinishedResponse(
    MessengerFinishedResponse&& other) noexcept = default;
MessengerFinishedResponse&
MessengerFinishedResponse::operator=(const MessengerFinishedResponse& other)
    = default;
MessengerFinishedResponse&
MessengerFinishedResponse::operator=(MessengerFinishedResponse&& other) noexcept = default;
MessengerFinishedResponse::~MessengerFinishedResponse() = default;

QByteArray MessengerFinishedResponse::messengerId() const
{
    return d->messengerId;
}

DataStream& operator<<(DataStream& stream, const MessengerFinishedResponse& message)
{
    stream << message.messengerId();
    return stream;
}

DataStream& operator>>(DataStream& stream, MessengerFinishedResponse& message)
{
    // The non-const access detaches, so copies sharing the old id are not altered by the read.
    MessengerFinishedResponsePrivate& d = *message.d;
    stream >> d.messengerId;
    return stream;
}

template<> int messageTypeId<MessengerFinishedResponse>()
{
    return registerMessageTypeOnce<MessengerFinishedResponse>();
}

} // namespace Vorn
