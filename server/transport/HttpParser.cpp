/*
 * Runs a state machine over a growing buffer: start line, headers, then a body if one is
 * announced, and back to the start line for the next message. Each step reports whether to go on,
 * wait for more bytes or stop, and addData() loops on that answer. Line and body elements write
 * straight into m_request or m_response, which are emitted when complete and then cleared for
 * reuse. A failure is final.
 */
#include "HttpParser.h"

namespace Vorn::Server {

HttpParser::HttpParser(Mode mode, qint64 maxSize, QObject* parent)
    : QObject(parent)
    , m_maxSize(maxSize)
    , m_mode(mode)
{
    httpParserErrorTypeId();
    if (m_mode == RequestMode) {
        m_requestLine.reset(new HttpRequestLineParser(&m_request));
        m_headerSink.reset(new HttpHeaderSink(&m_request));
        m_bodyReader.reset(new HttpBodyReader(&m_request));
    } else {
        m_statusLine.reset(new HttpStatusLineParser(&m_response));
        m_headerSink.reset(new HttpHeaderSink(&m_response));
        m_bodyReader.reset(new HttpBodyReader(&m_response));
    }
}

HttpParser::~HttpParser() = default;

void HttpParser::addData(QByteArray newDataPayload)
{
    if (m_state == FailedState) {
        discardParsedBytes();
        return;
    }
    m_buffer.append(newDataPayload);
    StepResult result = Continue;
    while (result == Continue) {
        if (m_state == FailedState)
            break;
        if (m_state == BodyState) {
            result = parseBody();
            continue;
        }
        // An unfinished line stays in the buffer and is searched again with the next data, so a
        // CRLF split between two calls is still found.
        const int lineEnd = m_buffer.indexOf("\r\n", m_position);
        if (lineEnd < 0) {
            // The line still growing can only make the message larger: refuse it as soon as
            // its bytes alone pass the limit instead of buffering them until a CRLF arrives.
            if (exceedsLimit(m_consumed + (m_buffer.size() - m_position)))
                result = countAgainstLimit(m_buffer.size() - m_position) ? WaitForMore : Stop;
            else
                result = WaitForMore;
            continue;
        }
        result = m_state == StartLineState ? parseStartLine(lineEnd) : parseHeaderLine(lineEnd);
    }
    discardParsedBytes();
}

HttpParser::StepResult HttpParser::parseStartLine(int lineEnd)
{
    // Empty lines before the start line are skipped and not counted.
    if (lineEnd == m_position) {
        m_position += 2;
        return Continue;
    }
    const int lineLength = lineEnd - m_position;
    // The added 2 is the CRLF, which counts towards the message size.
    if (!countAgainstLimit(qint64(lineLength) + 2))
        return Stop;
    const QByteArray line = m_buffer.mid(m_position, lineLength);
    if (m_mode == RequestMode) {
        if (!m_requestLine->parse(line))
            return failWithElementError(*m_requestLine);
    } else if (!m_statusLine->parse(line)) {
        return failWithElementError(*m_statusLine);
    }
    m_position = lineEnd + 2;
    m_state = HeadersState;
    return Continue;
}

HttpParser::StepResult HttpParser::parseHeaderLine(int lineEnd)
{
    if (lineEnd == m_position) {
        m_position += 2;
        if (!countAgainstLimit(2))
            return Stop;
        // First asked for here, when all headers are stored; the reader keeps the result from then
        // on.
        const int contentLength = m_bodyReader->contentLength();
        // Must complete here: parseBody() waits for at least one byte and would hold back a
        // message without a body.
        if (contentLength == 0)
            return completeMessage();
        // A negative length would shrink the count against the limit; such a body can never
        // be read, so the message is refused here.
        if (contentLength < 0) {
            return fail(BodyTooLargeError,
                        QStringLiteral("Http message body is larger than expected."));
        }
        // The whole body is counted before it arrives, so parseBody() counts nothing. With a limit
        // of 1000, 200 bytes of head and a content-length of 900 make 1100 and fail at once.
        if (!countAgainstLimit(contentLength))
            return Stop;
        m_state = BodyState;
        return Continue;
    }
    const int lineLength = lineEnd - m_position;
    if (!countAgainstLimit(qint64(lineLength) + 2))
        return Stop;
    if (!m_headerSink->parse(m_buffer.mid(m_position, lineLength)))
        return failWithElementError(*m_headerSink);
    m_position = lineEnd + 2;
    return Continue;
}

HttpParser::StepResult HttpParser::parseBody()
{
    const int missing = m_bodyReader->contentLength() - m_bodyReader->bodySize();
    const int available = m_buffer.size() - m_position;
    if (available == 0)
        return WaitForMore;
    // Takes no more than the body lacks: with a length of 10, 6 bytes held and 9 available, 4 are
    // taken and 5 stay for the next message.
    const QByteArray chunk = m_buffer.mid(m_position, qMin(available, missing));
    m_position += chunk.size();
    switch (m_bodyReader->appendBody(chunk)) {
    case HttpBodyReader::Complete:
        return completeMessage();
    case HttpBodyReader::TooLarge:
        return failWithElementError(*m_bodyReader);
    case HttpBodyReader::MoreNeeded:
        break;
    }
    // Reached only when the chunk was shorter than the missing part, which means the buffer is
    // used up.
    return WaitForMore;
}

HttpParser::StepResult HttpParser::completeMessage()
{
    // Emitted before the clearing below, which empties the same objects.
    if (m_mode == RequestMode)
        Q_EMIT parsedRequest(m_request);
    else
        Q_EMIT parsedResponse(m_response);
    m_state = StartLineState;
    m_consumed = 0;
    m_request.clear();
    m_response.clear();
    if (m_requestLine)
        m_requestLine->reset();
    if (m_statusLine)
        m_statusLine->reset();
    m_headerSink->reset();
    // Also drops the kept length, which would otherwise apply to the next message.
    m_bodyReader->reset();
    // Pipelined messages in the same buffer are parsed in turn.
    return Continue;
}

HttpParser::StepResult HttpParser::fail(HttpParserError code, const QString& text)
{
    // Set before the signal, so a receiver that calls addData() again finds the parser failed
    // already.
    m_state = FailedState;
    Q_EMIT failed(code, text);
    return Stop;
}

HttpParser::StepResult HttpParser::failWithElementError(const HttpParserElement& element)
{
    return fail(element.errorCode(), element.errorText());
}

// Emits failed() itself when the limit is passed, so callers just return Stop and must not report
// again.
bool HttpParser::countAgainstLimit(qint64 bytes)
{
    m_consumed += bytes;
    if (!exceedsLimit(m_consumed))
        return true;
    fail(RequestTooBigError,
         QStringLiteral("Http request is bigger than the maximum allowed size of %1 bytes.")
             .arg(m_maxSize));
    return false;
}

bool HttpParser::exceedsLimit(qint64 bytes) const
{
    // A message of exactly m_maxSize bytes is still accepted.
    return m_maxSize > 0 && bytes > m_maxSize;
}

void HttpParser::discardParsedBytes()
{
    if (m_state == FailedState) {
        m_buffer.clear();
        m_position = 0;
        return;
    }
    // Done once per addData() call rather than per line, which spares repeated moves of the
    // remaining bytes and keeps positions valid during the loop.
    m_buffer.remove(0, m_position);
    m_position = 0;
}

} // namespace Vorn::Server
