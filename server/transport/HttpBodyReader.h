#pragma once

#include "HttpParserElement.h"

#include <QByteArray>
#include <QVector>

namespace Vorn::Server {

class HttpRequest;
class HttpResponse;

// The body of one message, whose length only a single content-length header of at most eight
// digits gives; any other message has no body.
class HttpBodyReader : public HttpParserElement
{
public:
    enum AppendResult { MoreNeeded = 0, Complete = 1, TooLarge = 2 };

    explicit HttpBodyReader(HttpRequest* target);
    explicit HttpBodyReader(HttpResponse* target);

    // Computed from the message's headers once, then kept until reset().
    int contentLength();
    int bodySize() const { return m_body.size(); }
    AppendResult appendBody(const QByteArray& chunk);

    void reset() override;

private:
    QVector<QByteArray> contentLengthHeaders() const;
    void setTargetBody(const QByteArray& body);

    HttpRequest* m_request = nullptr;
    HttpResponse* m_response = nullptr;
    int m_contentLength = -1;
    bool m_contentLengthKnown = false;
    QByteArray m_body;
};

} // namespace Vorn::Server
