#pragma once

#include "HttpParserElement.h"

#include <QByteArray>

namespace Vorn::Server {

class HttpRequest;
class HttpResponse;

// One header line, split into a token name and a value, added to the message it writes into.
// Transfer codings are refused: a body is read only through a single content-length.
class HttpHeaderSink : public HttpParserElement
{
public:
    explicit HttpHeaderSink(HttpRequest* target);
    explicit HttpHeaderSink(HttpResponse* target);

    // The line comes without its CRLF.
    bool parse(const QByteArray& line);

protected:
    // Runs after the transfer-encoding refusal; accepts every header unless overridden.
    virtual bool acceptsHeader(const QByteArray& name, const QByteArray& value);

private:
    bool invalid();

    HttpRequest* m_request = nullptr;
    HttpResponse* m_response = nullptr;
};

} // namespace Vorn::Server
