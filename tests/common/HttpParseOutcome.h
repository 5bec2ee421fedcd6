#pragma once

#include "HttpParser.h"

#include <QList>
#include <QObject>
#include <QString>

namespace Vorn::Test {

// What one request parser reported for one input, in the order of the input.
struct HttpParseOutcome
{
    QList<Vorn::Server::HttpRequest> requests;
    int failures = 0;
    int errorCode = 0;
    QString errorText;
    // Requests reported after a failure, which a parser must never do.
    int requestsAfterFailure = 0;
};

// A fresh request parser with the given limit, fed the chunks one addData() each.
inline HttpParseOutcome parseHttpRequests(const QList<QByteArray>& chunks, qint64 maxSize)
{
    using Vorn::Server::HttpParser;
    HttpParseOutcome outcome;
    HttpParser parser(HttpParser::RequestMode, maxSize);
    QObject::connect(&parser, &HttpParser::parsedRequest,
                     [&outcome](const Vorn::Server::HttpRequest& request) {
                         outcome.requests.append(request);
                         if (outcome.failures > 0)
                             ++outcome.requestsAfterFailure;
                     });
    QObject::connect(&parser, &HttpParser::failed,
                     [&outcome](Vorn::Server::HttpParserError error, const QString& text) {
                         ++outcome.failures;
                         outcome.errorCode = error;
                         outcome.errorText = text;
                     });
    for (const QByteArray& chunk : chunks)
        parser.addData(chunk);
    return outcome;
}

} // namespace Vorn::Test
