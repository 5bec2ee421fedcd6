/*
 * Declares a copyable value holding one messenger id, along with the stream operators and
 * meta-type declarations that let it travel inside a QVariant.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
class MessengerFinishedRequestPrivate;

// Tells the peer that this end has dropped its messenger with the given id.
class VORN_SDK_EXPORT MessengerFinishedRequest
{
public:
    MessengerFinishedRequest();
    explicit MessengerFinishedRequest(const QByteArray& messengerId);
    MessengerFinishedRequest(const MessengerFinishedRequest& other);
    MessengerFinishedRequest(MessengerFinishedRequest&& other) noexcept;
    MessengerFinishedRequest& operator=(const MessengerFinishedRequest& other);
    MessengerFinishedRequest& operator=(MessengerFinishedRequest&& other) noexcept;
    ~MessengerFinishedRequest();

    QByteArray messengerId() const;

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  MessengerFinishedRequest& message);

    // The private class is incomplete here, which is why the copy, move and destructor members are
    // defined in the source file, where the pointer can copy and delete it.
    QSharedDataPointer<MessengerFinishedRequestPrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const MessengerFinishedRequest& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, MessengerFinishedRequest& message);

template<> VORN_SDK_EXPORT int messageTypeId<MessengerFinishedRequest>();

} // namespace Vorn

// Lets Qt containers relocate values by copying their bytes, which holds while the shared pointer
// is the sole member.
Q_DECLARE_TYPEINFO(Vorn::MessengerFinishedRequest, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::MessengerFinishedRequest)
