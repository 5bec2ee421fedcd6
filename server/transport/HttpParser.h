#pragma once

#include "HttpBodyReader.h"
#include "HttpHeaderSink.h"
#include "HttpParserError.h"
#include "HttpRequest.h"
#include "HttpRequestLineParser.h"
#include "HttpResponse.h"
#include "HttpStatusLineParser.h"

#include <QByteArray>
#include <QObject>
#include <QScopedPointer>

namespace Vorn::Server {

// Turns bytes into HTTP/1.x messages, strictly: CRLF line ends only, token methods and header
// names, an origin-form or absolute-form URI, "HTTP/" DIGIT "." DIGIT, and a body only through
// a single content-length. Once it has failed it discards everything it is given.
class HttpParser : public QObject
{
    Q_OBJECT

public:
    enum Mode { RequestMode = 0, ResponseMode = 1 };

    // A maxSize of 0 or less means no limit on the size of one message.
    HttpParser(Mode mode, qint64 maxSize, QObject* parent = nullptr);
    ~HttpParser() override;

public Q_SLOTS:
    // Parses as far as the bytes allow, emitting once per complete message and at most one
    // failed(), in the order of the input.
    void addData(QByteArray newDataPayload);

Q_SIGNALS:
    void parsedRequest(Vorn::Server::HttpRequest request);
    void parsedResponse(Vorn::Server::HttpResponse response);
    void failed(Vorn::Server::HttpParserError parserError, QString errorMessage);

private:
    enum State { StartLineState = 0, HeadersState = 1, BodyState = 2, FailedState = 3 };
    enum StepResult { Continue, WaitForMore, Stop };

    StepResult parseStartLine(int lineEnd);
    StepResult parseHeaderLine(int lineEnd);
    StepResult parseBody();
    StepResult completeMessage();
    StepResult fail(HttpParserError code, const QString& text);
    StepResult failWithElementError(const HttpParserElement& element);
    // Adds bytes of the current message and fails when they pass the limit.
    bool countAgainstLimit(qint64 bytes);
    bool exceedsLimit(qint64 bytes) const;
    void discardParsedBytes();

    qint64 m_maxSize;
    qint64 m_consumed = 0;
    QByteArray m_buffer;
    // Start of the bytes not yet parsed; what lies before it is dropped at the end of addData.
    int m_position = 0;
    Mode m_mode;
    State m_state = StartLineState;
    HttpRequest m_request;
    HttpResponse m_response;
    QScopedPointer<HttpRequestLineParser> m_requestLine;
    QScopedPointer<HttpStatusLineParser> m_statusLine;
    QScopedPointer<HttpHeaderSink> m_headerSink;
    QScopedPointer<HttpBodyReader> m_bodyReader;
};

} // namespace Vorn::Server
