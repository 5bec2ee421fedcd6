/*
 * Implements an implicitly shared notice that holds one object id. The id enters through the
 * constructor or operator>> and leaves through the accessor or operator<<. It is empty in a
 * default-constructed event, which can serve as the target to read into.
 */
#include "InstantiatedQObjectDestroyedEvent.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class InstantiatedQObjectDestroyedEventPrivate : public QSharedData
{
public:
    QByteArray objectId;
};

InstantiatedQObjectDestroyedEvent::InstantiatedQObjectDestroyedEvent()
    : d(new InstantiatedQObjectDestroyedEventPrivate)
{
    // Copies and moves skip this call, since their source was built by a constructor that made it.
    requireMessageTypeId(messageTypeId<InstantiatedQObjectDestroyedEvent>());
}

InstantiatedQObjectDestroyedEvent::InstantiatedQObjectDestroyedEvent(const QByteArray& objectId)
    : d(new InstantiatedQObjectDestroyedEventPrivate)
{
    d->objectId = objectId;
    requireMessageTypeId(messageTypeId<InstantiatedQObjectDestroyedEvent>());
}

InstantiatedQObjectDestroyedEvent::InstantiatedQObjectDestroyedEvent(
    const InstantiatedQObjectDestroyedEvent& other)
    = default;
// Takes the pointer and leaves the source without data, so the source must be assigned to before
// objectId() is called on it.
InstantiatedQObjectDestroyedEvent::InstantiatedQObjectDestroyedEvent(
    InstantiatedQObjectDestroyedEvent&& other) noexcept = default;
InstantiatedQObjectDestroyedEvent&
InstantiatedQObjectDestroyedEvent::operator=(const InstantiatedQObjectDestroyedEvent& other)
    = default;
InstantiatedQObjectDestroyedEvent& InstantiatedQObjectDestroyedEvent::operator=(
    InstantiatedQObjectDestroyedEvent&& other) noexcept = default;
InstantiatedQObjectDestroyedEvent::~InstantiatedQObjectDestroyedEvent() = default;

QByteArray InstantiatedQObjectDestroyedEvent::objectId() const
{
    return d->objectId;
}

DataStream& operator<<(DataStream& stream, const InstantiatedQObjectDestroyedEvent& message)
{
    stream << message.objectId();
    return stream;
}

DataStream& operator>>(DataStream& stream, InstantiatedQObjectDestroyedEvent& message)
{
    // Gives this event its own block if the data is shared, so earlier copies keep their id.
    InstantiatedQObjectDestroyedEventPrivate& d = *message.d;
    stream >> d.objectId;
    return stream;
}

template<> int messageTypeId<InstantiatedQObjectDestroyedEvent>()
{
    return registerMessageTypeOnce<InstantiatedQObjectDestroyedEvent>();
}

} // namespace Vorn
