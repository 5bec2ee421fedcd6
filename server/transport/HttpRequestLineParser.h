#pragma once

#include "HttpParserElement.h"

#include <QByteArray>
#include <QUrl>

namespace Vorn::Server {

class HttpRequest;

// The request line: a token method, an origin-form or absolute-form URI and the version, each
// separated by exactly one SP. The parts are judged in that order; the first failure wins.
class HttpRequestLineParser : public HttpParserElement
{
public:
    explicit HttpRequestLineParser(HttpRequest* target);

    // The line comes without its CRLF. On success the target holds the method, the URL and
    // the version, and nothing else.
    bool parse(const QByteArray& line);

private:
    bool parseUri(const QByteArray& uriText, QUrl* url);

    HttpRequest* m_target;
};

} // namespace Vorn::Server
