/*
 * Builds, describes, compares and streams error values, each a type plus a code whose meaning the
 * type selects. Constructing a value first makes sure the meta type and its stream helper are
 * registered, so an existing value can already travel inside a QVariant. The set of known types
 * decides how a value is handled elsewhere: a value of another type has an empty description,
 * equals nothing and is streamed without its code. Codes may come from a peer, so they are
 * range-checked before they index a text table or become an enum.
 */
#include "ErrorInfo.h"

#include "DataStream.h"
#include "StreamHelper.h"
#include "Types.h"

#include <QMutex>
#include <QMutexLocker>

namespace Vorn {

namespace {

// Takes the raw number so that a type just read from a stream can be tested too. A new ErrorType
// must be added here, or its code is neither streamed nor compared.
bool isKnownType(qint32 type)
{
    return type == SocketErrorType || type == SslErrorType || type == ConnectionErrorType;
}

// Indexed by code + 1: the first entry is QAbstractSocket::UnknownSocketError (-1).
const char* const socketErrorTexts[] = {
    "An unidentified error occurred.",
    "The connection was refused by the peer (or timed out).",
    "The remote host closed the connection.",
    "The host address was not found.",
    "The socket operation failed because the application lacked the required privileges.",
    "The local system ran out of resources (e.g., too many sockets).",
    "The socket operation timed out.",
    "The datagram was larger than the operating system's limit (which can be as low as 8192 "
    "bytes).",
    "An error occurred with the network (e.g., the network cable was accidentally plugged out).",
    "The address specified is already in use and was set to be exclusive.",
    "The address specified does not belong to the host.",
    "The requested socket operation is not supported by the local operating system (e.g., lack of "
    "IPv6 support).",
    "The last socket operation attempted has not finished yet (still in progress in the "
    "background).",
    "The socket is using a proxy, and the proxy requires authentication.",
    "The SSL/TLS handshake failed, so the connection was closed.",
    "Could not contact the proxy server because the connection to that server was denied",
    "The connection to the proxy server was closed unexpectedly (before the connection to the "
    "final peer was established)",
    "The connection to the proxy server timed out or the proxy server stopped responding in the "
    "authentication phase.",
    "The proxy address was not found.",
    "The connection negotiation with the proxy server failed, because the response from the proxy "
    "server could not be understood.",
    "An operation was attempted while the socket was in a state that did not permit it.",
    "The SSL library being used reported an internal error. This is probably the result of a bad "
    "installation or misconfiguration of the library.",
    "Invalid data (certificate, key, cypher, etc.) was provided and its use resulted in an error "
    "in the SSL library.",
    "A temporary error occurred (e.g., operation would block and socket is non-blocking).",
};

// Indexed by code.
const char* const connectionErrorTexts[] = {
    "Invalid proxy header",
    "Proxy header read timed out.",
    "Ssl handshake timed out.",
    "WebSocket handshake timed out.",
    "Vorn handshake timed out.",
    "Vorn handshake failed.",
    "Request timed out.",
    "Connection timed out.",
    "Message integrity check failed.",
    "Invalid http request.",
    "Http handler was not found.",
    "Invalid message.",
    "Remote object not found.",
    "Remote signal not found.",
    "Remote slot not found.",
    "Signal is too big (has more than 10 arguments).",
    "Invalid object.",
    "Invalid signal.",
    "Invalid slot.",
    "Signal is incompatible to slot.",
    "Signal emitter is invalid.",
    "Remote slot raised an exception.",
    "Too many remote objects per connection.",
    "Too many remote signal slot connections.",
    "Remote object url is not valid.",
    "Connection dropped.",
    "Connected receiver not found.",
    "Argument is invalid. It is a pointer or reference to a pointer (**, *&, *).",
    "Argument is not registered. Use Vorn::registerType to register a custom type.",
    "Peer is not responding.",
    "Value is not a finite number and cannot be sent.",
};

constexpr int socketErrorTextCount = int(sizeof(socketErrorTexts) / sizeof(socketErrorTexts[0]));
constexpr int connectionErrorTextCount
    = int(sizeof(connectionErrorTexts) / sizeof(connectionErrorTexts[0]));
// The count is the highest code plus two because the table starts at -1: codes -1 to 22 need 24
// texts. A shifted or missing entry would give every later code the wrong text.
static_assert(socketErrorTextCount == QAbstractSocket::TemporaryError + 2,
              "one text for every socket error from -1 to 22");
static_assert(connectionErrorTextCount == NonFiniteValueError + 1,
              "one text for every connection error");

// A code from a peer may lie outside QSslError::SslError; converting it to the enum would be
// undefined, so such a code gets the text Qt gives an unknown SSL error.
QString sslErrorText(Error code)
{
    if (code < QSslError::UnspecifiedError || code > QSslError::OcspStatusUnknown)
        return QSslError(QSslError::UnspecifiedError).errorString();
    return QSslError(static_cast<QSslError::SslError>(code)).errorString();
}

// Every constructor runs this, so a failed registration ends the process at the first ErrorInfo
// rather than later, when a value is streamed.
void ensureErrorInfoTypeRegistered()
{
    if (errorInfoTypeId() <= 0)
        qFatal("Failed to register type against Qt's meta type system.");
}

} // namespace

ErrorInfo::ErrorInfo()
{
    ensureErrorInfoTypeRegistered();
}

ErrorInfo::ErrorInfo(ErrorType type, Error error)
    : m_type(type)
    , m_error(error)
{
    ensureErrorInfoTypeRegistered();
}

QString ErrorInfo::description() const
{
    return errorInfoDescription(*this);
}

ErrorInfo makeErrorInfo(QAbstractSocket::SocketError error)
{
    return ErrorInfo(SocketErrorType, error);
}

ErrorInfo makeErrorInfo(QSslError::SslError error)
{
    return ErrorInfo(SslErrorType, error);
}

ErrorInfo makeErrorInfo(ConnectionError error)
{
    return ErrorInfo(ConnectionErrorType, error);
}

// An unknown type gives an empty string, and a socket or connection code outside its table gives
// the prefix alone. For example, {ConnectionErrorType, 6} gives "Connection error. Request timed
// out.", while code 31 gives just "Connection error. ".
QString errorInfoDescription(ErrorInfo errorInfo)
{
    QString description;
    description.reserve(128);
    const Error code = errorInfo.error();
    switch (errorInfo.type()) {
    case SocketErrorType:
        description += QLatin1String("Socket error. ");
        // The last valid index is the count minus one and the index is code + 1, so code 22 reads
        // entry 23 of 24 and code 23 is refused.
        if (code >= -1 && code < socketErrorTextCount - 1)
            description += QLatin1String(socketErrorTexts[code + 1]);
        break;
    case SslErrorType:
        description += QLatin1String("Ssl socket error. ");
        description += sslErrorText(code);
        break;
    case ConnectionErrorType:
        description += QLatin1String("Connection error. ");
        if (code >= 0 && code < connectionErrorTextCount)
            description += QLatin1String(connectionErrorTexts[code]);
        break;
    }
    return description;
}

bool operator==(const ErrorInfo& left, const ErrorInfo& right)
{
    // Testing one side is enough, since the types are already known to be equal. Two values {7, 1}
    // compare unequal, and operator!= is true for them.
    return left.type() == right.type() && isKnownType(left.type()) && left.error() == right.error();
}

bool operator!=(const ErrorInfo& left, const ErrorInfo& right)
{
    return !(left == right);
}

// The code follows only a known type. operator>> relies on the same rule, so both must change
// together or the reader loses its place in the stream.
DataStream& operator<<(DataStream& stream, const ErrorInfo& errorInfo)
{
    stream << qint32(errorInfo.type());
    if (isKnownType(errorInfo.type()))
        stream << qint32(errorInfo.error());
    return stream;
}

DataStream& operator>>(DataStream& stream, ErrorInfo& errorInfo)
{
    qint32 type = 0;
    stream >> type;
    // An unknown type from a peer is kept as it is, so that it compares unequal to everything.
    errorInfo.m_type = static_cast<ErrorType>(type);
    // The sender wrote no code for such a type; reading one would consume the bytes of the next
    // value. m_error keeps what it held before.
    if (!isKnownType(type))
        return stream;
    qint32 error = 0;
    stream >> error;
    errorInfo.m_error = error;
    return stream;
}

// The registration runs while the mutex is held, so nothing it calls may construct an ErrorInfo,
// which would come back here and deadlock. The first call also takes the helper registry's write
// lock, so it must not be made by a thread that holds that lock.
int errorInfoTypeId()
{
    static QMutex mutex;
    static bool firstCall = true;
    static int typeId = 0;

    QMutexLocker locker(&mutex);
    // The flag is cleared before the attempt, so a failed registration is not retried: later calls
    // return the same id, which is not positive.
    if (firstCall) {
        firstCall = false;
        registerStandardTypes();
        typeId = qRegisterMetaType<ErrorInfo>("Vorn::ErrorInfo");
        if (typeId > 0)
            installStreamHelper<ErrorInfo>(typeId);
    }
    return typeId;
}

} // namespace Vorn
