/*
 * Declares the signal-slot connection request as a cheaply copied value, which ConnectionResponse
 * embeds whole.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
class ConnectionRequestPrivate;

// Asks for a signal-slot connection across the connection.
class VORN_SDK_EXPORT ConnectionRequest
{
public:
    ConnectionRequest();
    ConnectionRequest(const QByteArray& connectionId, const QByteArray& senderObjectId,
                      const QByteArray& signal, const QByteArray& receiverObjectId,
                      const QByteArray& slot);
    ConnectionRequest(const ConnectionRequest& other);
    ConnectionRequest(ConnectionRequest&& other) noexcept;
    ConnectionRequest& operator=(const ConnectionRequest& other);
    ConnectionRequest& operator=(ConnectionRequest&& other) noexcept;
    // Out of line, since destroying d may delete a ConnectionRequestPrivate, whose definition
    // lives in the source file.
    ~ConnectionRequest();

    QByteArray connectionId() const;
    QByteArray senderObjectId() const;
    QByteArray signal() const;
    QByteArray receiverObjectId() const;
    QByteArray slot() const;

private:
    // Grants the reader access to d; without it a request could get its fields only through the
    // constructor or an assignment.
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, ConnectionRequest& message);

    QSharedDataPointer<ConnectionRequestPrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const ConnectionRequest& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, ConnectionRequest& message);

// This declaration keeps other translation units from instantiating the primary template for this
// type.
template<> VORN_SDK_EXPORT int messageTypeId<ConnectionRequest>();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::ConnectionRequest, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::ConnectionRequest)
