#pragma once

#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QVector>

namespace Vorn::Server {

class HttpResponsePrivate;

// The index of a row of httpStatusTable().
enum class HttpStatusCode : int {
    Continue = 0,
    SwitchingProtocols,
    Processing,
    EarlyHints,
    Ok,
    Created,
    Accepted,
    NonAuthoritativeInformation,
    NoContent,
    ResetContent,
    PartialContent,
    MultiStatus,
    AlreadyReported,
    ImUsed,
    MultipleChoices,
    MovedPermanently,
    Found,
    SeeOther,
    NotModified,
    UseProxy,
    TemporaryRedirect,
    PermanentRedirect,
    BadRequest,
    Unauthorized,
    PaymentRequired,
    Forbidden,
    NotFound,
    MethodNotAllowed,
    NotAcceptable,
    ProxyAuthenticationRequired,
    RequestTimeout,
    Conflict,
    Gone,
    LengthRequired,
    PreconditionFailed,
    PayloadTooLarge,
    UriTooLong,
    UnsupportedMediaType,
    RangeNotSatisfiable,
    ExpectationFailed,
    MisdirectedRequest,
    UnprocessableEntity,
    Locked,
    FailedDependency,
    TooEarly,
    UpgradeRequired,
    PreconditionRequired,
    TooManyRequests,
    RequestHeaderFieldsTooLarge,
    UnavailableForLegalReasons,
    InternalServerError,
    NotImplemented,
    BadGateway,
    ServiceUnavailable,
    GatewayTimeout,
    HttpVersionNotSupported,
    VariantAlsoNegotiates,
    InsufficientStorage,
    LoopDetected,
    NotExtended,
    NetworkAuthenticationRequired
};

struct HttpStatusTableRow
{
    int code;
    QByteArray phrase;
};

// 61 rows, indexed by HttpStatusCode; built on first use and kept for the life of the process.
VORN_SDK_EXPORT const QVector<HttpStatusTableRow>& httpStatusTable();

// Header names are kept in lower case and looked up case-insensitively; a repeated name stays a
// separate entry.
class VORN_SDK_EXPORT HttpResponse
{
public:
    HttpResponse();
    explicit HttpResponse(HttpStatusCode statusCode, const QByteArray& body = QByteArray(),
                          int majorHttpVersion = 1, int minorHttpVersion = 1);
    // The code and description are kept only for a code from 100 to 599.
    HttpResponse(int statusCode, const QByteArray& description,
                 const QByteArray& body = QByteArray(), int majorHttpVersion = 1,
                 int minorHttpVersion = 1);
    HttpResponse(const HttpResponse& other);
    HttpResponse& operator=(const HttpResponse& other);
    ~HttpResponse();

    // An index outside the table changes nothing.
    void setStatusCode(HttpStatusCode statusCode);
    int statusCode() const;
    const QByteArray& description() const;

    void setHttpVersion(int majorHttpVersion, int minorHttpVersion);
    int majorHttpVersion() const;
    int minorHttpVersion() const;

    void setBody(const QByteArray& body);
    const QByteArray& body() const;

    void addHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
    QVector<QByteArray> headers(const QByteArray& name) const;
    int headerCount(const QByteArray& name) const;
    int headersCount() const;

    void clear();

    // The description is not compared.
    bool operator==(const HttpResponse& other) const;
    bool operator!=(const HttpResponse& other) const { return !(*this == other); }

    // Replaces out with the response's text form; nothing is added that the caller did not set.
    void write(QByteArray& out) const;

private:
    friend class HttpResponsePrivate;
    QSharedDataPointer<HttpResponsePrivate> d;
};

} // namespace Vorn::Server

Q_DECLARE_METATYPE(Vorn::Server::HttpResponse)
