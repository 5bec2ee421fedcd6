#pragma once

#include "VornServerSdkExport.h"

#include <QAbstractSocket>
#include <QMetaType>
#include <QSslError>
#include <QString>
#include <QtGlobal>

namespace Vorn {

class DataStream;

// The kind of failure; it selects the meaning of the code. 32-bit on the wire. The fixed
// underlying type lets a value read from a peer hold any 32-bit number safely.
enum ErrorType : qint32 {
    SocketErrorType = 0, // the code is a QAbstractSocket::SocketError
    SslErrorType = 1, // the code is a QSslError::SslError
    ConnectionErrorType = 2 // the code is a Vorn::ConnectionError
};

using Error = qint32;

// The system's own connection and protocol errors.
enum ConnectionError : qint32 {
    InvalidProxyHeaderError = 0,
    ProxyHeaderReadTimeoutError = 1,
    SslHandshakeTimeoutError = 2,
    WebSocketHandshakeTimeoutError = 3,
    VornHandshakeTimeoutError = 4,
    VornHandshakeFailedError = 5,
    RequestTimeoutError = 6,
    ConnectionTimeoutError = 7,
    MessageIntegrityCheckFailedError = 8,
    InvalidHttpRequestError = 9,
    HttpHandlerNotFoundError = 10,
    InvalidMessageError = 11,
    RemoteObjectNotFoundError = 12,
    RemoteSignalNotFoundError = 13,
    RemoteSlotNotFoundError = 14,
    SignalTooBigError = 15,
    InvalidObjectError = 16,
    InvalidSignalError = 17,
    InvalidSlotError = 18,
    SignalIncompatibleToSlotError = 19,
    InvalidSignalEmitterError = 20,
    RemoteSlotExceptionError = 21,
    TooManyRemoteObjectsError = 22,
    TooManyRemoteConnectionsError = 23,
    InvalidRemoteObjectUrlError = 24,
    ConnectionDroppedError = 25,
    ConnectedReceiverNotFoundError = 26,
    InvalidArgumentError = 27,
    UnregisteredArgumentError = 28,
    PeerNotRespondingError = 29,
    NonFiniteValueError = 30
};

// The single error value that crosses subsystem boundaries: an error type and a code whose
// meaning the type selects. The default value is an unknown socket error {0, -1}.
class VORN_SDK_EXPORT ErrorInfo
{
public:
    ErrorInfo();
    ErrorInfo(ErrorType type, Error error);

    ErrorType type() const { return m_type; }
    Error error() const { return m_error; }

    QString description() const;

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, ErrorInfo& errorInfo);

    ErrorType m_type = SocketErrorType;
    Error m_error = -1;
};

VORN_SDK_EXPORT ErrorInfo makeErrorInfo(QAbstractSocket::SocketError error);
VORN_SDK_EXPORT ErrorInfo makeErrorInfo(QSslError::SslError error);
VORN_SDK_EXPORT ErrorInfo makeErrorInfo(ConnectionError error);

VORN_SDK_EXPORT QString errorInfoDescription(ErrorInfo errorInfo);

// Values of an unknown type are never equal, not even to themselves.
VORN_SDK_EXPORT bool operator==(const ErrorInfo& left, const ErrorInfo& right);
VORN_SDK_EXPORT bool operator!=(const ErrorInfo& left, const ErrorInfo& right);

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream, const ErrorInfo& errorInfo);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream, ErrorInfo& errorInfo);

// Registers "Vorn::ErrorInfo" with Qt and its stream helper, once per process; returns the
// meta-type id. Every ErrorInfo constructor calls it.
VORN_SDK_EXPORT int errorInfoTypeId();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::ErrorInfo, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Vorn::ErrorInfo)
