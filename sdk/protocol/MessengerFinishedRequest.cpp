/*
 * Implements the notice that an end has dropped a messenger, as an implicitly shared value whose
 * stream form is just the messenger id. MessageBroker wraps it in a QVariant to send it and
 * recognises a received one by its meta-type id, which the constructors that build new data make
 * sure is registered.
 */
#include "MessengerFinishedRequest.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class MessengerFinishedRequestPrivate : public QSharedData
{
public:
    QByteArray messengerId;
};

MessengerFinishedRequest::MessengerFinishedRequest()
    : d(new MessengerFinishedRequestPrivate)
{
    requireMessageTypeId(messageTypeId<MessengerFinishedRequest>());
}

MessengerFinishedRequest::MessengerFinishedRequest(const QByteArray& messengerId)
    : d(new MessengerFinishedRequestPrivate)
{
    d->messengerId = messengerId;
    requireMessageTypeId(messageTypeId<MessengerFinishedRequest>());
}

MessengerFinishedRequest::MessengerFinishedRequest(const MessengerFinishedRequest& other) = default;
MessengerFinishedRequest::MessengerFinishedRequest(
    MessengerFinishedRequest&& other) noexcept = default;
MessengerFinishedRequest& MessengerFinishedRequest::operator=(const MessengerFinishedRequest& other)
    = default;
MessengerFinishedRequest&
MessengerFinishedRequest::operator=(MessengerFinishedRequest&& other) noexcept = default;
MessengerFinishedRequest::~MessengerFinishedRequest() = default;

QByteArray MessengerFinishedRequest::messengerId() const
{
    return d->messengerId;
}

DataStream& operator<<(DataStream& stream, const MessengerFinishedRequest& message)
{
    stream << message.messengerId();
    return stream;
}

DataStream& operator>>(DataStream& stream, MessengerFinishedRequest& message)
{
    // Detaches first if the data is shared, so reading into one copy leaves the others unchanged.
    MessengerFinishedRequestPrivate& d = *message.d;
    stream >> d.messengerId;
    return stream;
}

template<> int messageTypeId<MessengerFinishedRequest>()
{
    // The first call registers the type and later ones return the stored id, so building further
    // requests stays cheap.
    return registerMessageTypeOnce<MessengerFinishedRequest>();
}

} // namespace Vorn
