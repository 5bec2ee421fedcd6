#pragma once

#include "HttpParserElement.h"

#include <QByteArray>

namespace Vorn::Server {

class HttpResponse;

// The status line of a response: version, SP, a three-digit code from 100 to 599, SP, a reason
// phrase.
class HttpStatusLineParser : public HttpParserElement
{
public:
    explicit HttpStatusLineParser(HttpResponse* target);

    // The line comes without its CRLF.
    bool parse(const QByteArray& line);

private:
    HttpResponse* m_target;
};

} // namespace Vorn::Server
