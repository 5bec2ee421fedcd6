#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QtGlobal>

namespace Vorn {

class DataStream;
class DisconnectionRequestPrivate;

// Why a signal-slot connection is ended; carried as a quint16.
enum class DisconnectionReason : quint16 {
    // The local user asked to end the connection.
    UserRequested = 0,
    // The local object or the signal's emitter is gone, or neither side is local.
    ObjectGone = 1,
    // The local side could not be wired after a successful ConnectionResponse.
    WiringFailed = 2,
};

// Ends a signal-slot connection; the receiver does not look at the reason.
class VORN_SDK_EXPORT DisconnectionRequest
{
public:
    DisconnectionRequest();
    DisconnectionRequest(const QByteArray& connectionId, quint16 reason);
    DisconnectionRequest(const DisconnectionRequest& other);
    DisconnectionRequest(DisconnectionRequest&& other) noexcept;
    DisconnectionRequest& operator=(const DisconnectionRequest& other);
    DisconnectionRequest& operator=(DisconnectionRequest&& other) noexcept;
    ~DisconnectionRequest();

    QByteArray connectionId() const;
    quint16 reason() const;

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  DisconnectionRequest& message);

    QSharedDataPointer<DisconnectionRequestPrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const DisconnectionRequest& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, DisconnectionRequest& message);

template<> VORN_SDK_EXPORT int messageTypeId<DisconnectionRequest>();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::DisconnectionRequest, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::DisconnectionRequest)
