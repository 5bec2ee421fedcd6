/*
 * Declares a request whose four values are shared between copies until one copy is read into from
 * a stream. The accessors return by value, there are no setters, and operator>> is the one friend
 * that can fill an existing message.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QUrl>
#include <QVariant>

namespace Vorn {

class DataStream;
class InstantiateQObjectRequestPrivate;

// Asks for an instance of the class registered at url.
class VORN_SDK_EXPORT InstantiateQObjectRequest
{
public:
    InstantiateQObjectRequest();
    InstantiateQObjectRequest(const QByteArray& className, const QByteArray& objectId,
                              const QUrl& url, const QVariant& argument);
    InstantiateQObjectRequest(const InstantiateQObjectRequest& other);
    InstantiateQObjectRequest(InstantiateQObjectRequest&& other) noexcept;
    InstantiateQObjectRequest& operator=(const InstantiateQObjectRequest& other);
    InstantiateQObjectRequest& operator=(InstantiateQObjectRequest&& other) noexcept;
    ~InstantiateQObjectRequest();

    QByteArray className() const;
    QByteArray objectId() const;
    QUrl url() const;
    QVariant argument() const;

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  InstantiateQObjectRequest& message);

    // Non-const access through this pointer detaches, which lets the reader overwrite one copy
    // without altering the others.
    QSharedDataPointer<InstantiateQObjectRequestPrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream,
                                       const InstantiateQObjectRequest& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, InstantiateQObjectRequest& message);

// Must be visible before the first use, or the primary template would be instantiated instead.
template<> VORN_SDK_EXPORT int messageTypeId<InstantiateQObjectRequest>();

} // namespace Vorn

// A single pointer can be relocated bytewise, so Qt containers may move elements without calling
// constructors.
Q_DECLARE_TYPEINFO(Vorn::InstantiateQObjectRequest, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::InstantiateQObjectRequest)
