/*
 * Holds an HTTP request as data: method, URL, version, headers and body. The method is kept as
 * text, so the enum overloads convert through methodText and other method names can be stored as
 * well. Header calls go to the HttpHeaders helpers, which work on two parallel vectors. Setters
 * and constructors store what they get without checking it.
 */
#include "HttpRequest.h"

#include "HttpHeaders_p.h"
#include "HttpMetaTypes_p.h"
#include "HttpRequest_p.h"

namespace Vorn::Server {

namespace {

QByteArray methodText(HttpRequestMethod method)
{
    switch (method) {
    case HttpRequestMethod::Get:
        return QByteArrayLiteral("GET");
    case HttpRequestMethod::Head:
        return QByteArrayLiteral("HEAD");
    case HttpRequestMethod::Post:
        return QByteArrayLiteral("POST");
    case HttpRequestMethod::Put:
        return QByteArrayLiteral("PUT");
    case HttpRequestMethod::Delete:
        return QByteArrayLiteral("DELETE");
    case HttpRequestMethod::Connect:
        return QByteArrayLiteral("CONNECT");
    case HttpRequestMethod::Options:
        return QByteArrayLiteral("OPTIONS");
    case HttpRequestMethod::Trace:
        return QByteArrayLiteral("TRACE");
    }
    // Reached by a value that matches no case above, such as one cast from an integer; the method
    // is then null.
    return QByteArray();
}

} // namespace

HttpRequest::HttpRequest()
    : d(new HttpRequestPrivate)
{
    // Ends the process if the registration failed, so no request is built by this constructor
    // without its meta type.
    requireHttpMetaType(httpRequestMetaTypeId());
}

// Delegates to the text overload, which also does the meta-type check.
HttpRequest::HttpRequest(HttpRequestMethod method, const QUrl& url, const QByteArray& body,
                         int majorHttpVersion, int minorHttpVersion)
    : HttpRequest(methodText(method), url, body, majorHttpVersion, minorHttpVersion)
{ }

HttpRequest::HttpRequest(const QByteArray& method, const QUrl& url, const QByteArray& body,
                         int majorHttpVersion, int minorHttpVersion)
    : d(new HttpRequestPrivate)
{
    requireHttpMetaType(httpRequestMetaTypeId());
    d->method = method;
    d->url = url;
    d->majorHttpVersion = majorHttpVersion;
    d->minorHttpVersion = minorHttpVersion;
    d->body = body;
}

// Copying and destruction are defaulted here, where HttpRequest_p.h is included, because they can
// need the full HttpRequestPrivate type.
HttpRequest::HttpRequest(const HttpRequest& other) = default;

HttpRequest& HttpRequest::operator=(const HttpRequest& other) = default;

HttpRequest::~HttpRequest() = default;

void HttpRequest::setMethod(const QByteArray& method)
{
    d->method = method;
}

void HttpRequest::setMethod(HttpRequestMethod method)
{
    d->method = methodText(method);
}

const QByteArray& HttpRequest::method() const
{
    return d->method;
}

void HttpRequest::setUrl(const QUrl& url)
{
    d->url = url;
}

const QUrl& HttpRequest::url() const
{
    return d->url;
}

void HttpRequest::setBody(const QByteArray& body)
{
    d->body = body;
}

const QByteArray& HttpRequest::body() const
{
    return d->body;
}

int HttpRequest::majorHttpVersion() const
{
    return d->majorHttpVersion;
}

int HttpRequest::minorHttpVersion() const
{
    return d->minorHttpVersion;
}

// Adding a name again keeps the earlier value too; headers() returns them all.
void HttpRequest::addHeader(const QByteArray& name, const QByteArray& value)
{
    HttpHeaders::add(d->headerNames, d->headerValues, name, value);
}

// A missing header and one with an empty value both give an empty array; headerCount tells them
// apart.
QByteArray HttpRequest::header(const QByteArray& name) const
{
    return HttpHeaders::first(d->headerNames, d->headerValues, name);
}

QVector<QByteArray> HttpRequest::headers(const QByteArray& name) const
{
    return HttpHeaders::all(d->headerNames, d->headerValues, name);
}

int HttpRequest::headerCount(const QByteArray& name) const
{
    return HttpHeaders::count(d->headerNames, name);
}

// Counts entries, not distinct names: with two Cookie headers and one Host header this is 3, while
// headerCount("cookie") is 2.
int HttpRequest::headersCount() const
{
    return d->headerNames.size();
}

void HttpRequest::clear()
{
    d->method.clear();
    d->url.clear();
    d->majorHttpVersion = 0;
    d->minorHttpVersion = 0;
    // Names and values are cleared together to keep their indexes matched.
    d->headerNames.clear();
    d->headerValues.clear();
    d->body.clear();
}

// Header order counts, so the same headers added in another order compare unequal; the case of
// their names does not, as they are stored lower-cased.
bool HttpRequest::operator==(const HttpRequest& other) const
{
    return d->body == other.d->body && d->headerNames == other.d->headerNames
        && d->headerValues == other.d->headerValues && d->url == other.d->url
        && d->method == other.d->method && d->majorHttpVersion == other.d->majorHttpVersion
        && d->minorHttpVersion == other.d->minorHttpVersion;
}

} // namespace Vorn::Server
