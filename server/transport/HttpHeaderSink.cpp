/*
 * Checks one header line step by step and stores it in the request or response given at
 * construction. The first failed check records an error and leaves the message unchanged. A
 * derived class can add its own rule through acceptsHeader().
 */
#include "HttpHeaderSink.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpSyntax.h"

namespace Vorn::Server {

namespace {

bool isOptionalWhitespace(char byte)
{
    return byte == ' ' || byte == '\t';
}

// Strips spaces and tabs at both ends only; a value made of nothing else becomes empty.
QByteArray trimOptionalWhitespace(const QByteArray& bytes)
{
    int begin = 0;
    int end = bytes.size();
    while (begin < end && isOptionalWhitespace(bytes.at(begin)))
        ++begin;
    while (end > begin && isOptionalWhitespace(bytes.at(end - 1)))
        --end;
    return bytes.mid(begin, end - begin);
}

} // namespace

HttpHeaderSink::HttpHeaderSink(HttpRequest* target)
    : m_request(target)
{ }

HttpHeaderSink::HttpHeaderSink(HttpResponse* target)
    : m_response(target)
{ }

bool HttpHeaderSink::parse(const QByteArray& line)
{
    // Only the first colon splits: "Host: a:80" gives the name "Host" and the value "a:80".
    const int colon = line.indexOf(':');
    // Covers both a line without a colon (-1) and an empty name (0).
    if (colon <= 0)
        return invalid();
    const QByteArray name = line.left(colon);
    if (!isHttpToken(name))
        return invalid();
    const QByteArray value = trimOptionalWhitespace(line.mid(colon + 1));
    if (!isHttpFieldText(value))
        return invalid();
    // Lowercased because header names ignore case.
    if (name.toLower() == "transfer-encoding")
        return invalid();
    if (!acceptsHeader(name, value))
        return invalid();
    if (m_request)
        m_request->addHeader(name, value);
    else if (m_response)
        m_response->addHeader(name, value);
    return true;
}

bool HttpHeaderSink::acceptsHeader(const QByteArray& name, const QByteArray& value)
{
    Q_UNUSED(name)
    Q_UNUSED(value)
    return true;
}

bool HttpHeaderSink::invalid()
{
    return setError(InvalidHeaderError, QStringLiteral("Http header is invalid."));
}

} // namespace Vorn::Server
