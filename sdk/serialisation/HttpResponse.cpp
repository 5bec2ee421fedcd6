/*
 * Holds an HTTP response as a value and turns it into its wire text. Copies share one
 * HttpResponsePrivate through a QSharedDataPointer until a non-const method touches it and
 * detaches. The status comes either from an HttpStatusCode, a row index into httpStatusTable()
 * that supplies number and phrase together, or from a plain number with the caller's own
 * description. Headers sit in two parallel vectors, where one index gives a name and its value;
 * the HttpHeaders functions add to them and search them. write() reads all this state without
 * changing it.
 */
#include "HttpResponse.h"

#include "HttpHeaders_p.h"
#include "HttpMetaTypes_p.h"
#include "HttpResponse_p.h"

namespace Vorn::Server {

namespace {

// An enum class over int can hold any int after a cast, so both ends are checked. Casting the
// number 404 itself to HttpStatusCode gives index 404, which is past the last row and is refused;
// NotFound is index 26.
bool isInStatusTable(HttpStatusCode statusCode)
{
    const int index = static_cast<int>(statusCode);
    return index >= 0 && index < httpStatusTable().size();
}

} // namespace

const QVector<HttpStatusTableRow>& httpStatusTable()
{
    // The order of the rows must match the order of the enumerators in HttpStatusCode, because the
    // position alone links them. There is no row for 306, so 307 sits at index 20, where
    // TemporaryRedirect points. A row added here without its enumerator at the same place shifts
    // the meaning of those after it.
    static const QVector<HttpStatusTableRow> table {
        { 100, QByteArrayLiteral("Continue") },
        { 101, QByteArrayLiteral("Switching Protocols") },
        { 102, QByteArrayLiteral("Processing") },
        { 103, QByteArrayLiteral("Early Hints") },
        { 200, QByteArrayLiteral("OK") },
        { 201, QByteArrayLiteral("Created") },
        { 202, QByteArrayLiteral("Accepted") },
        { 203, QByteArrayLiteral("Non-Authoritative Information") },
        { 204, QByteArrayLiteral("No Content") },
        { 205, QByteArrayLiteral("Reset Content") },
        { 206, QByteArrayLiteral("Partial Content") },
        { 207, QByteArrayLiteral("Multi-Status") },
        { 208, QByteArrayLiteral("Already Reported") },
        { 226, QByteArrayLiteral("IM Used") },
        { 300, QByteArrayLiteral("Multiple Choices") },
        { 301, QByteArrayLiteral("Moved Permanently") },
        { 302, QByteArrayLiteral("Found") },
        { 303, QByteArrayLiteral("See Other") },
        { 304, QByteArrayLiteral("Not Modified") },
        { 305, QByteArrayLiteral("Use Proxy") },
        { 307, QByteArrayLiteral("Temporary Redirect") },
        { 308, QByteArrayLiteral("Permanent Redirect") },
        { 400, QByteArrayLiteral("Bad Request") },
        { 401, QByteArrayLiteral("Unauthorized") },
        { 402, QByteArrayLiteral("Payment Required") },
        { 403, QByteArrayLiteral("Forbidden") },
        { 404, QByteArrayLiteral("Not Found") },
        { 405, QByteArrayLiteral("Method Not Allowed") },
        { 406, QByteArrayLiteral("Not Acceptable") },
        { 407, QByteArrayLiteral("Proxy Authentication Required") },
        { 408, QByteArrayLiteral("Request Timeout") },
        { 409, QByteArrayLiteral("Conflict") },
        { 410, QByteArrayLiteral("Gone") },
        { 411, QByteArrayLiteral("Length Required") },
        { 412, QByteArrayLiteral("Precondition Failed") },
        { 413, QByteArrayLiteral("Payload Too Large") },
        { 414, QByteArrayLiteral("URI Too Long") },
        { 415, QByteArrayLiteral("Unsupported Media Type") },
        { 416, QByteArrayLiteral("Range Not Satisfiable") },
        { 417, QByteArrayLiteral("Expectation Failed") },
        { 421, QByteArrayLiteral("Misdirected Request") },
        { 422, QByteArrayLiteral("Unprocessable Entity") },
        { 423, QByteArrayLiteral("Locked") },
        { 424, QByteArrayLiteral("Failed Dependency") },
        { 425, QByteArrayLiteral("Too Early") },
        { 426, QByteArrayLiteral("Upgrade Required") },
        { 428, QByteArrayLiteral("Precondition Required") },
        { 429, QByteArrayLiteral("Too Many Requests") },
        { 431, QByteArrayLiteral("Request Header Fields Too Large") },
        { 451, QByteArrayLiteral("Unavailable For Legal Reasons") },
        { 500, QByteArrayLiteral("Internal Server Error") },
        { 501, QByteArrayLiteral("Not Implemented") },
        { 502, QByteArrayLiteral("Bad Gateway") },
        { 503, QByteArrayLiteral("Service Unavailable") },
        { 504, QByteArrayLiteral("Gateway Timeout") },
        { 505, QByteArrayLiteral("HTTP Version Not Supported") },
        { 506, QByteArrayLiteral("Variant Also Negotiates") },
        { 507, QByteArrayLiteral("Insufficient Storage") },
        { 508, QByteArrayLiteral("Loop Detected") },
        { 510, QByteArrayLiteral("Not Extended") },
        { 511, QByteArrayLiteral("Network Authentication Required") },
    };
    return table;
}

HttpResponse::HttpResponse()
    : d(new HttpResponsePrivate)
{
    // The two constructors that take a status delegate to this one, so the call runs for them as
    // well; copying does not repeat it.
    requireHttpMetaType(httpResponseMetaTypeId());
}

HttpResponse::HttpResponse(HttpStatusCode statusCode, const QByteArray& body, int majorHttpVersion,
                           int minorHttpVersion)
    : HttpResponse()
{
    // An index outside the table leaves the code at 0 and the description empty, while the version
    // and body below are still stored.
    setStatusCode(statusCode);
    d->majorHttpVersion = majorHttpVersion;
    d->minorHttpVersion = minorHttpVersion;
    d->body = body;
}

HttpResponse::HttpResponse(int statusCode, const QByteArray& description, const QByteArray& body,
                           int majorHttpVersion, int minorHttpVersion)
    : HttpResponse()
{
    // The code need not be in the table: 299 is kept with the caller's description, while 600
    // leaves the code at 0 and drops the description with it.
    if (statusCode >= 100 && statusCode <= 599) {
        d->statusCode = statusCode;
        d->description = description;
    }
    d->majorHttpVersion = majorHttpVersion;
    d->minorHttpVersion = minorHttpVersion;
    d->body = body;
}

// The copy operations and the destructor are defined here because QSharedDataPointer needs the
// complete HttpResponsePrivate, which the public header only declares.
HttpResponse::HttpResponse(const HttpResponse& other) = default;

HttpResponse& HttpResponse::operator=(const HttpResponse& other) = default;

HttpResponse::~HttpResponse() = default;

void HttpResponse::setStatusCode(HttpStatusCode statusCode)
{
    if (!isInStatusTable(statusCode))
        return;
    // Code and phrase are taken from the same row, so a description given earlier by the caller is
    // overwritten.
    const HttpStatusTableRow& row = httpStatusTable().at(static_cast<int>(statusCode));
    d->statusCode = row.code;
    d->description = row.phrase;
}

int HttpResponse::statusCode() const
{
    return d->statusCode;
}

// The reference points into the shared data, so it should not be kept across a change to this
// response or beyond its life.
const QByteArray& HttpResponse::description() const
{
    return d->description;
}

void HttpResponse::setHttpVersion(int majorHttpVersion, int minorHttpVersion)
{
    d->majorHttpVersion = majorHttpVersion;
    d->minorHttpVersion = minorHttpVersion;
}

int HttpResponse::majorHttpVersion() const
{
    return d->majorHttpVersion;
}

int HttpResponse::minorHttpVersion() const
{
    return d->minorHttpVersion;
}

void HttpResponse::setBody(const QByteArray& body)
{
    d->body = body;
}

const QByteArray& HttpResponse::body() const
{
    return d->body;
}

void HttpResponse::addHeader(const QByteArray& name, const QByteArray& value)
{
    // Both vectors are passed together because they must stay the same length; write() pairs them
    // by index.
    HttpHeaders::add(d->headerNames, d->headerValues, name, value);
}

QByteArray HttpResponse::header(const QByteArray& name) const
{
    return HttpHeaders::first(d->headerNames, d->headerValues, name);
}

QVector<QByteArray> HttpResponse::headers(const QByteArray& name) const
{
    return HttpHeaders::all(d->headerNames, d->headerValues, name);
}

int HttpResponse::headerCount(const QByteArray& name) const
{
    return HttpHeaders::count(d->headerNames, name);
}

int HttpResponse::headersCount() const
{
    // Counts entries, not distinct names: a name added twice counts as two.
    return d->headerNames.size();
}

void HttpResponse::clear()
{
    // The version goes to 0.0, not to the 1.1 of a new response, so a cleared response does not
    // equal a default-constructed one.
    d->majorHttpVersion = 0;
    d->minorHttpVersion = 0;
    d->statusCode = 0;
    d->description.clear();
    d->headerNames.clear();
    d->headerValues.clear();
    d->body.clear();
}

bool HttpResponse::operator==(const HttpResponse& other) const
{
    // Header order matters: the same two headers added in the opposite order make the responses
    // unequal.
    return d->body == other.d->body && d->headerNames == other.d->headerNames
        && d->headerValues == other.d->headerValues
        && d->majorHttpVersion == other.d->majorHttpVersion
        && d->minorHttpVersion == other.d->minorHttpVersion && d->statusCode == other.d->statusCode;
}

void HttpResponse::write(QByteArray& out) const
{
    // resize rather than clear, so that a buffer the caller reserved keeps its capacity
    out.resize(0);

    // Status line: version 1.1 with HttpStatusCode::Ok gives "HTTP/1.1 200 OK" and a line end.
    out += "HTTP/";
    out += QByteArray::number(d->majorHttpVersion);
    out += '.';
    out += QByteArray::number(d->minorHttpVersion);
    out += ' ';
    out += QByteArray::number(d->statusCode);
    out += ' ';
    out += d->description;
    out += "\r\n";

    for (int i = 0; i < d->headerNames.size(); ++i) {
        out += d->headerNames.at(i);
        out += ": ";
        out += d->headerValues.at(i);
        out += "\r\n";
    }

    // The empty line ends the header block and is written even when there are no headers, since a
    // reader finds the start of the body by it.
    out += "\r\n";
    out += d->body;
}

} // namespace Vorn::Server
