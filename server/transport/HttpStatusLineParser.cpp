/*
 * Reads a response's status line from left to right: version, three-digit code, reason phrase. The
 * first failing part decides the error, and the target is assigned only after every check has
 * passed. A malformed line reports InvalidRequestLineError, the same code that request lines use.
 */
#include "HttpStatusLineParser.h"

#include "HttpResponse.h"
#include "HttpSyntax.h"

namespace Vorn::Server {

HttpStatusLineParser::HttpStatusLineParser(HttpResponse* target)
    : m_target(target)
{ }

bool HttpStatusLineParser::parse(const QByteArray& line)
{
    const QString invalidText = QStringLiteral("Http status line is invalid.");
    const int firstSpace = line.indexOf(' ');
    if (firstSpace < 0)
        return setError(InvalidRequestLineError, invalidText);
    int majorVersion = 0;
    int minorVersion = 0;
    if (!parseHttpVersion(line.left(firstSpace), &majorVersion, &minorVersion)) {
        return setError(InvalidHttpVersionError,
                        QStringLiteral("Http version must have the format \"HTTP/DIGIT.DIGIT\"."));
    }
    const QByteArray codeText = line.mid(firstSpace + 1, 3);
    // In "HTTP/1.1 200 OK" the first space is at 8, the code at 9 to 11 and the second space at
    // 12. That space is required even when the reason phrase is empty, so the shortest accepted
    // line has 13 bytes.
    if (codeText.size() != 3 || line.size() < firstSpace + 5 || line.at(firstSpace + 4) != ' ')
        return setError(InvalidRequestLineError, invalidText);
    for (const char byte : codeText) {
        if (byte < '0' || byte > '9')
            return setError(InvalidRequestLineError, invalidText);
    }
    const int statusCode = codeText.toInt();
    const QByteArray reasonPhrase = line.mid(firstSpace + 5);
    if (statusCode < 100 || statusCode > 599 || !isHttpFieldText(reasonPhrase))
        return setError(InvalidRequestLineError, invalidText);
    *m_target = HttpResponse(statusCode, reasonPhrase, QByteArray(), majorVersion, minorVersion);
    return true;
}

} // namespace Vorn::Server
