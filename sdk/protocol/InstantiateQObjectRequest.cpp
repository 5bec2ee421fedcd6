/*
 * Implements an implicitly shared request made of a class name, an object id, a URL and an
 * argument. The two constructors that allocate private data also ask for the message type id;
 * copies and moves take over data whose construction already did so. The stream operators mirror
 * each other: writing goes through the accessors, reading fills the private fields directly.
 */
#include "InstantiateQObjectRequest.h"

#include "DataStream.h"
#include "MessageTypeId_p.h"

#include <QSharedData>

namespace Vorn {

class InstantiateQObjectRequestPrivate : public QSharedData
{
public:
    QByteArray className;
    QByteArray objectId;
    QUrl url;
    QVariant argument;
};

InstantiateQObjectRequest::InstantiateQObjectRequest()
    : d(new InstantiateQObjectRequestPrivate)
{
    requireMessageTypeId(messageTypeId<InstantiateQObjectRequest>());
}

InstantiateQObjectRequest::InstantiateQObjectRequest(const QByteArray& className,
                                                     const QByteArray& objectId, const QUrl& url,
                                                     const QVariant& argument)
    : d(new InstantiateQObjectRequestPrivate)
{
    d->className = className;
    d->objectId = objectId;
    d->url = url;
    d->argument = argument;
    requireMessageTypeId(messageTypeId<InstantiateQObjectRequest>());
}

// These members need the complete private class, so they are defaulted here rather than in the
// header.
InstantiateQObjectRequest::InstantiateQObjectRequest(const InstantiateQObjectRequest& other)
    = default;
InstantiateQObjectRequest::InstantiateQObjectRequest(
    InstantiateQObjectRequest&& other) noexcept = default;
InstantiateQObjectRequest&
InstantiateQObjectRequest::operator=(const InstantiateQObjectRequest& other)
    = default;
InstantiateQObjectRequest&
InstantiateQObjectRequest::operator=(InstantiateQObjectRequest&& other) noexcept = default;
InstantiateQObjectRequest::~InstantiateQObjectRequest() = default;

QByteArray InstantiateQObjectRequest::className() const
{
    return d->className;
}

QByteArray InstantiateQObjectRequest::objectId() const
{
    return d->objectId;
}

QUrl InstantiateQObjectRequest::url() const
{
    return d->url;
}

QVariant InstantiateQObjectRequest::argument() const
{
    return d->argument;
}

DataStream& operator<<(DataStream& stream, const InstantiateQObjectRequest& message)
{
    // The fields are written in the order operator>> reads them; change both together, and at both
    // ends of the connection.
    stream << message.className() << message.objectId() << message.url() << message.argument();
    return stream;
}

DataStream& operator>>(DataStream& stream, InstantiateQObjectRequest& message)
{
    // Taking one mutable reference detaches the shared data once, instead of checking again at
    // every field.
    InstantiateQObjectRequestPrivate& d = *message.d;
    stream >> d.className >> d.objectId >> d.url >> d.argument;
    return stream;
}

template<> int messageTypeId<InstantiateQObjectRequest>()
{
    return registerMessageTypeOnce<InstantiateQObjectRequest>();
}

} // namespace Vorn
