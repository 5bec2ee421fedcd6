/*
 * Splits an HTTP request line at its two spaces and checks the method, the URI and the version
 * before building the request. Each failure goes through setError(), whose false result becomes
 * the result of parse(). The target is assigned in one step after the last check, so a refused
 * line leaves it as it was.
 */
#include "HttpRequestLineParser.h"

#include "HttpRequest.h"
#include "HttpSyntax.h"

#include <QDir>

namespace Vorn::Server {

namespace {

QString invalidUriText(const QString& reason)
{
    return QStringLiteral("Given request line URI is not valid. %1").arg(reason);
}

} // namespace

HttpRequestLineParser::HttpRequestLineParser(HttpRequest* target)
    : m_target(target)
{ }

bool HttpRequestLineParser::parse(const QByteArray& line)
{
    // Exactly two spaces guarantee that both indexes below are found. Parts may still be empty: a
    // leading space gives an empty method, which the token check refuses.
    if (line.count(' ') != 2)
        return setError(InvalidRequestLineError, QStringLiteral("Http request line is invalid."));
    const int firstSpace = line.indexOf(' ');
    const int secondSpace = line.indexOf(' ', firstSpace + 1);
    const QByteArray method = line.left(firstSpace);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 bytes from index 4, "/a".
    const QByteArray uriText = line.mid(firstSpace + 1, secondSpace - firstSpace - 1);
    const QByteArray version = line.mid(secondSpace + 1);

    if (!isHttpToken(method))
        return setError(InvalidMethodError, QStringLiteral("Http request method is not a token."));
    QUrl url;
    // parseUri() has already recorded the precise reason, so setting an error here would overwrite
    // it.
    if (!parseUri(uriText, &url))
        return false;
    int majorVersion = 0;
    int minorVersion = 0;
    if (!parseHttpVersion(version, &majorVersion, &minorVersion)) {
        return setError(InvalidHttpVersionError,
                        QStringLiteral("Http version must have the format \"HTTP/DIGIT.DIGIT\"."));
    }
    *m_target = HttpRequest(method, url, QByteArray(), majorVersion, minorVersion);
    return true;
}

bool HttpRequestLineParser::parseUri(const QByteArray& uriText, QUrl* url)
{
    // StrictMode refuses malformed encoding instead of repairing it.
    QUrl parsed = QUrl::fromEncoded(uriText, QUrl::StrictMode);
    if (!parsed.isValid())
        return setError(InvalidRequestUriError, invalidUriText(parsed.errorString()));
    if (QDir::isRelativePath(parsed.path(QUrl::FullyDecoded))) {
        return setError(InvalidRequestUriError,
                        invalidUriText(QStringLiteral("URI does not contain an absolute path.")));
    }
    if (!parsed.userInfo().isEmpty()) {
        return setError(
            InvalidRequestUriError,
            invalidUriText(QStringLiteral("URI must not contain any user information.")));
    }
    // Origin form such as "/a?b=1" ends here, as the scheme and host rules below concern only
    // absolute URIs.
    if (parsed.scheme().isEmpty()) {
        *url = parsed;
        return true;
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return setError(
            InvalidRequestUriError,
            invalidUriText(QStringLiteral("URI scheme must be equal to either http or https.")));
    }
    if (parsed.host().isEmpty()) {
        return setError(InvalidRequestUriError,
                        invalidUriText(QStringLiteral("URI host cannot be empty.")));
    }
    parsed.setScheme(scheme);
    // Host names are case-insensitive; repository keys are built with a lower-case host as well.
    parsed.setHost(parsed.host().toLower(), QUrl::StrictMode);
    *url = parsed;
    return true;
}

} // namespace Vorn::Server
