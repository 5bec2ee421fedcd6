/*
 * Gathers the body of one message chunk by chunk and gives it to the request or response it was
 * built for once it is complete. The length comes from the headers already stored in that message,
 * so these must be in place before the first call of contentLength() or appendBody(). Between two
 * messages reset() has to run.
 */
#include "HttpBodyReader.h"

#include "HttpRequest.h"
#include "HttpResponse.h"

namespace Vorn::Server {

HttpBodyReader::HttpBodyReader(HttpRequest* target)
    : m_request(target)
{ }

HttpBodyReader::HttpBodyReader(HttpResponse* target)
    : m_response(target)
{ }

int HttpBodyReader::contentLength()
{
    if (m_contentLengthKnown)
        return m_contentLength;
    m_contentLengthKnown = true;
    m_contentLength = 0;
    const QVector<QByteArray> values = contentLengthHeaders();
    // Eight characters at most, so up to 99999999, fit an int without overflow. A missing,
    // repeated or longer value leaves the length at 0.
    if (values.size() != 1 || values.first().size() > 8)
        return m_contentLength;
    bool converted = false;
    const int length = values.first().toInt(&converted, 10);
    if (converted)
        m_contentLength = length;
    return m_contentLength;
}

HttpBodyReader::AppendResult HttpBodyReader::appendBody(const QByteArray& chunk)
{
    const qint64 length = contentLength();
    // With a length of 10 and 7 bytes held, a chunk of 4 makes 11 and is refused.
    if (length < qint64(chunk.size()) + m_body.size()) {
        m_body.clear();
        setTargetBody(QByteArray());
        setError(BodyTooLargeError, QStringLiteral("Http message body is larger than expected."));
        return TooLarge;
    }
    m_body.append(chunk);
    if (m_body.size() != length)
        return MoreNeeded;
    setTargetBody(m_body);
    return Complete;
}

void HttpBodyReader::reset()
{
    // Without this the next message would be measured by the previous one's length.
    m_contentLengthKnown = false;
    m_contentLength = -1;
    m_body.clear();
}

QVector<QByteArray> HttpBodyReader::contentLengthHeaders() const
{
    const QByteArray name("content-length");
    if (m_request)
        return m_request->headers(name);
    if (m_response)
        return m_response->headers(name);
    return {};
}

void HttpBodyReader::setTargetBody(const QByteArray& body)
{
    if (m_request)
        m_request->setBody(body);
    else if (m_response)
        m_response->setBody(body);
}

} // namespace Vorn::Server
