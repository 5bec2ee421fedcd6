/*
 * Feeds raw bytes to an HTTP request parser and checks which requests come out, which error code
 * and text a refusal carries, and how chunk and size boundaries are handled. Tests reach the
 * parser through parse(), which returns a ParseOutcome with the finished requests, the number of
 * failures, the error code and the error text. Two exceptions are the test on silence after a
 * failure, which drives an HttpParser with signal spies, and the token test, which calls
 * isHttpToken(). In the tables an expected error of 0 means that no failure is reported.
 */
#include "HttpParseOutcome.h"
#include "HttpParser.h"
#include "HttpSyntax.h"

#include <QSignalSpy>
#include <QTest>

using Vorn::Server::HttpParser;
using Vorn::Server::HttpParserError;
using Vorn::Server::HttpRequest;

namespace {

// A complete request of 152 bytes without a body; the empty line at its end finishes it. Several
// tests use it as input that must be accepted, so an edit that makes it invalid breaks them
// together.
const QByteArray upgradeRequest = "GET /calc HTTP/1.1\r\n"
                                  "Host: localhost\r\n"
                                  "Connection: Upgrade\r\n"
                                  "Upgrade: websocket\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n"
                                  "\r\n";

using ParseOutcome = Vorn::Test::HttpParseOutcome;

// Keeps the chunk boundaries the caller chose, so a test can put a split inside a line, a CRLF
// pair or a body.
ParseOutcome parse(const QList<QByteArray>& chunks, qint64 maxSize)
{
    return Vorn::Test::parseHttpRequests(chunks, maxSize);
}

// Wraps the input as a single chunk. The default limit of 8192 is also written into the expected
// error texts of both tables, and their oversize rows are built to exceed it, so it cannot be
// changed alone.
ParseOutcome parse(const QByteArray& input, qint64 maxSize = 8192)
{
    return parse(QList<QByteArray> { input }, maxSize);
}

// Supplies the CRLF, one valid header and the closing empty line, so a refusal can be traced to
// the request line under test.
QByteArray withRequestLine(const QByteArray& requestLine)
{
    return requestLine + "\r\nHost: localhost\r\n\r\n";
}

// The given line is the sole header. No Host header is added, yet rows such as "X-Empty:" expect a
// request, so a missing Host is not an error at this level.
QByteArray withHeader(const QByteArray& headerLine)
{
    return "GET / HTTP/1.1\r\n" + headerLine + "\r\n\r\n";
}

} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills the table for the
// slot of the same name without that suffix, which then runs once per row.
class HttpRequestParserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judgesEachRequest_data();
    void judgesEachRequest();
    void storesTheRequestParts();
    void storesAbsoluteFormUriWithLowerCaseHost();
    void keepsRepeatedHeadersInOrder();
    void acceptsRequestOfExactlyTheLimit();
    void refusesOversizeLineBeforeItsEnd();
    void readsBodyFedInPieces();
    void parsesRequestFedByteByByte();
    void parsesPipelinedRequestsInOrder();
    void emitsNothingAfterFailure();
    void hostileInputWaitsOrFailsWithItsCode_data();
    void hostileInputWaitsOrFailsWithItsCode();
    void recognisesTokens_data();
    void recognisesTokens();
};

// A row with 0 requests and error 0 means the parser is still waiting for more bytes. An empty
// expectedText leaves the text unchecked, except for the prefix that code 3 requires.
void HttpRequestParserTest::judgesEachRequest_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<QString>("expectedText");

    const QString uriPrefix = QStringLiteral("Given request line URI is not valid. ");

    QTest::newRow("upgrade request") << upgradeRequest << 1 << 0 << QString();
    QTest::newRow("empty lines before request line")
        << QByteArray("\r\n\r\n" + upgradeRequest) << 1 << 0 << QString();
    // The Host line is finished but the empty line that ends the headers has not come, so there is
    // neither a request nor an error.
    QTest::newRow("incomplete headers")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << 0 << 0 << QString();
    QTest::newRow("incomplete request line") << QByteArray("GET / HTTP/1.1") << 0 << 0 << QString();
    // Lines end at CRLF. With bare LFs no line is ever complete, so the parser waits instead of
    // failing.
    QTest::newRow("lone LF is part of the line")
        << QByteArray("GET / HTTP/1.1\nHost: a\n\n") << 0 << 0 << QString();
    QTest::newRow("lowercase method kept")
        << withRequestLine("get / HTTP/1.1") << 1 << 0 << QString();

    // The extra space is neither skipped nor read as an empty URI: the line is refused with code
    // 2, not with the URI code 3.
    QTest::newRow("two spaces after method") << withRequestLine("GET  / HTTP/1.1") << 0 << 2
                                             << QStringLiteral("Http request line is invalid.");
    QTest::newRow("one space only") << withRequestLine("GET /HTTP/1.1") << 0 << 2
                                    << QStringLiteral("Http request line is invalid.");
    // The line has its three parts, but "(" is not a token character, so the failure is code 4 and
    // not code 2.
    QTest::newRow("method not a token") << withRequestLine("GE(T / HTTP/1.1") << 0 << 4
                                        << QStringLiteral("Http request method is not a token.");
    QTest::newRow("asterisk uri") << withRequestLine("OPTIONS * HTTP/1.1") << 0 << 3
                                  << uriPrefix + "URI does not contain an absolute path.";
    QTest::newRow("relative uri") << withRequestLine("GET calc HTTP/1.1") << 0 << 3
                                  << uriPrefix + "URI does not contain an absolute path.";
    QTest::newRow("ftp scheme") << withRequestLine("GET ftp://host/x HTTP/1.1") << 0 << 3
                                << uriPrefix + "URI scheme must be equal to either http or https.";
    QTest::newRow("user information")
        << withRequestLine("GET http://user:pw@host/x HTTP/1.1") << 0 << 3
        << uriPrefix + "URI must not contain any user information.";
    // "%zz" is not a valid percent escape. The detail of the text is left open here, while
    // judgesEachRequest() still checks the common prefix.
    QTest::newRow("invalid uri") << withRequestLine("GET /a%zz HTTP/1.1") << 0 << 3 << QString();
    // Two digits after the point are refused rather than read as minor version 10 or cut to 1.
    QTest::newRow("two-digit minor version") << withRequestLine("GET / HTTP/1.10") << 0 << 5
                                             << QStringLiteral("Http version must have the format "
                                                               "\"HTTP/DIGIT.DIGIT\".");
    QTest::newRow("lower-case version") << withRequestLine("GET / http/1.1") << 0 << 5 << QString();
    QTest::newRow("version without digits")
        << withRequestLine("GET / HTTP/x.y") << 0 << 5 << QString();

    const QString headerText = QStringLiteral("Http header is invalid.");
    // A space after the name is refused, not trimmed. Trimming applies to the value, as
    // storesTheRequestParts() shows.
    QTest::newRow("space before colon") << withHeader("Host : a") << 0 << 7 << headerText;
    QTest::newRow("no colon") << withHeader("Host") << 0 << 7 << headerText;
    QTest::newRow("colon first") << withHeader(": a") << 0 << 7 << headerText;
    QTest::newRow("empty value accepted") << withHeader("X-Empty:") << 1 << 0 << QString();
    // This header is refused for chunked as well as for identity, and in either letter case, so a
    // body has to be announced by Content-Length.
    QTest::newRow("transfer-encoding")
        << withHeader("Transfer-Encoding: chunked") << 0 << 7 << headerText;
    QTest::newRow("transfer-encoding upper case")
        << withHeader("TRANSFER-ENCODING: identity") << 0 << 7 << headerText;
    // The "z" ends the hex escape. A hex digit in its place would be read as part of the byte's
    // value.
    QTest::newRow("control byte in value")
        << withHeader(QByteArray("X: a\x01z")) << 0 << 7 << headerText;
    QTest::newRow("DEL in value") << withHeader(QByteArray("X: a\x7fz")) << 0 << 7 << headerText;
    // The two bytes above 0x7f pass, unlike 0x01 and 0x7f in the rows before.
    QTest::newRow("high bytes in value")
        << withHeader(QByteArray("X: caf\xc3\xa9")) << 1 << 0 << QString();

    QTest::newRow("body by content-length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << 1 << 0 << QString();
    // A length of -5 is not taken as "no body": the input ends in code 6 and gives no request.
    QTest::newRow("negative content-length never completes")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello") << 0 << 6
        << QStringLiteral("Http message body is larger than expected.");

    // The 9000 value bytes alone exceed 8192, so the limit covers headers and not just the body.
    QTest::newRow("oversize headers")
        << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n") << 0 << 1
        << QStringLiteral("Http request is bigger than the maximum allowed size of 8192 "
                          "bytes.");
    // No body byte is sent. The announced 9000 is already over 8192, so the refusal has to come
    // from the header, before any body is collected.
    QTest::newRow("oversize body")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 9000\r\n\r\n") << 0 << 1 << QString();
}

void HttpRequestParserTest::judgesEachRequest()
{
    QFETCH(QByteArray, input);
    QFETCH(int, expectedRequests);
    QFETCH(int, expectedError);
    QFETCH(QString, expectedText);

    const ParseOutcome outcome = parse(input);

    QCOMPARE(outcome.requests.size(), expectedRequests);
    // A refused input must report exactly one failure, whatever bytes follow the faulty part.
    QCOMPARE(outcome.failures, expectedError == 0 ? 0 : 1);
    QCOMPARE(outcome.errorCode, expectedError);
    if (!expectedText.isEmpty())
        QCOMPARE(outcome.errorText, expectedText);
    // Holds for rows without an expected text too, so the prefix is checked for each URI refusal.
    if (expectedError == 3)
        QVERIFY2(outcome.errorText.startsWith("Given request line URI is not valid. "),
                 qPrintable(outcome.errorText));
}

void HttpRequestParserTest::storesTheRequestParts()
{
    // Content-Length 3 matches "abc", so the last byte completes the request. Version 1.0 makes
    // the major and minor digits differ, which would reveal a swap.
    const ParseOutcome outcome
        = parse("PATCH /calc/x?y=1 HTTP/1.0\r\nHost: \t localhost \t\r\nX-Empty:\r\n"
                "Content-Length: 3\r\n\r\nabc");

    QCOMPARE(outcome.requests.size(), 1);
    const HttpRequest& request = outcome.requests.first();
    QCOMPARE(request.method(), QByteArray("PATCH"));
    QCOMPARE(request.url(), QUrl("/calc/x?y=1"));
    QCOMPARE(request.majorHttpVersion(), 1);
    QCOMPARE(request.minorHttpVersion(), 0);
    // The name is looked up in another letter case than it was sent in, and the spaces and tabs
    // around the value are gone.
    QCOMPARE(request.header("HOST"), QByteArray("localhost"));
    // The count proves that the header was stored. The comparison below cannot do so, because an
    // empty QByteArray and a null one compare equal.
    QCOMPARE(request.headerCount("x-empty"), 1);
    QCOMPARE(request.header("x-empty"), QByteArray());
    QCOMPARE(request.body(), QByteArray("abc"));
}

// Scheme and host do not depend on letter case and come back in lower case; the path does, so
// "/Calc" keeps its capital.
void HttpRequestParserTest::storesAbsoluteFormUriWithLowerCaseHost()
{
    const ParseOutcome outcome = parse(withRequestLine("GET HTTP://Example.ORG/Calc HTTP/1.1"));

    QCOMPARE(outcome.failures, 0);
    QCOMPARE(outcome.requests.size(), 1);
    QCOMPARE(outcome.requests.first().url().scheme(), QStringLiteral("http"));
    QCOMPARE(outcome.requests.first().url().host(), QStringLiteral("example.org"));
    QCOMPARE(outcome.requests.first().url().path(), QStringLiteral("/Calc"));
}

void HttpRequestParserTest::keepsRepeatedHeadersInOrder()
{
    const ParseOutcome outcome = parse("GET / HTTP/1.1\r\nX-Forwarded-For: 10.0.0.1\r\n"
                                       "x-forwarded-for: 10.0.0.2\r\nContent-Length: 1\r\n"
                                       "Content-Length: 1\r\n\r\n");

    QCOMPARE(outcome.requests.size(), 1);
    const HttpRequest& request = outcome.requests.first();
    // Spellings that differ in letter case count as one name, and the values stay in order of
    // arrival.
    QCOMPARE(request.headers("X-FORWARDED-FOR"), QVector<QByteArray>({ "10.0.0.1", "10.0.0.2" }));
    // Two content-length headers give no body: the request ends with its headers.
    QCOMPARE(request.body(), QByteArray());
}

// The limit is inclusive: 152 bytes pass under a limit of 152 and fail under 151, and the error
// text names the limit, not the size of the request.
void HttpRequestParserTest::acceptsRequestOfExactlyTheLimit()
{
    const QByteArray request = upgradeRequest;

    const ParseOutcome exact = parse(request, request.size());
    QCOMPARE(exact.failures, 0);
    QCOMPARE(exact.requests.size(), 1);

    const ParseOutcome oneTooMany = parse(request, request.size() - 1);
    QCOMPARE(oneTooMany.requests.size(), 0);
    QCOMPARE(oneTooMany.errorCode, int(Vorn::Server::RequestTooBigError));
    QCOMPARE(oneTooMany.errorText,
             QStringLiteral("Http request is bigger than the maximum allowed size of %1 bytes.")
                 .arg(request.size() - 1));

    // Empty lines before the request line are not counted.
    const ParseOutcome leadingEmptyLines = parse("\r\n\r\n" + request, request.size());
    // Here 4 + 152 = 156 bytes arrive under a limit of 152 and are still accepted.
    QCOMPARE(leadingEmptyLines.requests.size(), 1);
}

void HttpRequestParserTest::refusesOversizeLineBeforeItsEnd()
{
    // A line that never ends must not be buffered without bound.
    const ParseOutcome outcome
        = parse(QList<QByteArray> { "GET / HTTP/1.1\r\nX: ", QByteArray(100, 'a') }, 64);

    // The chunks hold 19 + 100 = 119 bytes and the header line has no CRLF, so the limit of 64 is
    // passed inside an unfinished line.
    QCOMPARE(outcome.failures, 1);
    QCOMPARE(outcome.errorCode, int(Vorn::Server::RequestTooBigError));
}

// The body is gathered across chunks as "ab", "cd" and "ef", which makes the announced 6 bytes.
// The "GET" behind it must not leak into the body; it is an incomplete next request and so gives
// neither a request nor a failure.
void HttpRequestParserTest::readsBodyFedInPieces()
{
    const ParseOutcome outcome = parse(
        QList<QByteArray> { "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nab", "cd", "efGET" },
        8192);

    QCOMPARE(outcome.failures, 0);
    QCOMPARE(outcome.requests.size(), 1);
    QCOMPARE(outcome.requests.first().body(), QByteArray("abcdef"));
}

// Splits the input at each possible place, including between CR and LF, and expects the same
// request as from a single chunk.
void HttpRequestParserTest::parsesRequestFedByteByByte()
{
    QList<QByteArray> bytes;
    for (const char byte : upgradeRequest)
        bytes.append(QByteArray(1, byte));

    const ParseOutcome outcome = parse(bytes, 8192);

    QCOMPARE(outcome.failures, 0);
    QCOMPARE(outcome.requests.size(), 1);
    QCOMPARE(outcome.requests.first(), parse(upgradeRequest).requests.first());
}

void HttpRequestParserTest::parsesPipelinedRequestsInOrder()
{
    const ParseOutcome outcome
        = parse(withRequestLine("GET /first HTTP/1.1") + withRequestLine("GET /second HTTP/1.1"));

    QCOMPARE(outcome.requests.size(), 2);
    QCOMPARE(outcome.requests.at(0).url().path(), QStringLiteral("/first"));
    QCOMPARE(outcome.requests.at(1).url().path(), QStringLiteral("/second"));
    // A count of 1 shows that the second request does not inherit the Host header of the first.
    QCOMPARE(outcome.requests.at(1).headerCount("host"), 1);
}

// No event loop runs between addData() and the checks, so the failure must be signalled inside the
// call. The valid requests that follow must not revive the parser.
void HttpRequestParserTest::emitsNothingAfterFailure()
{
    HttpParser parser(HttpParser::RequestMode, 8192);
    QSignalSpy requests(&parser, &HttpParser::parsedRequest);
    QSignalSpy failures(&parser, &HttpParser::failed);

    parser.addData("BAD REQUEST LINE HERE\r\n");
    parser.addData(upgradeRequest);
    parser.addData(upgradeRequest);

    QCOMPARE(failures.count(), 1);
    QCOMPARE(requests.count(), 0);
}

// Input that is malformed or excessive must either leave the parser waiting or end in one specific
// error, and must not yield a request.
void HttpRequestParserTest::hostileInputWaitsOrFailsWithItsCode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("expectedError"); // 0: still waiting for a request line
    QTest::addColumn<QString>("expectedText");

    const QString tooBig
        = QStringLiteral("Http request is bigger than the maximum allowed size of 8192 bytes.");
    QTest::newRow("nul bytes") << QByteArray(64, '\0') << 0 << QString();
    // These 8192 bytes are empty lines, which are skipped, so the parser still waits for a request
    // line.
    QTest::newRow("only CRLFs") << QByteArray("\r\n").repeated(4096) << 0 << QString();
    QTest::newRow("huge content-length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n")
        << int(Vorn::Server::RequestTooBigError) << tooBig;
    // The 5000 lines of 6 bytes make 30000 bytes without a closing empty line, so the limit must
    // stop the parser while headers are still coming in.
    QTest::newRow("many headers") << QByteArray("GET / HTTP/1.1\r\n"
                                                + QByteArray("A: b\r\n").repeated(5000))
                                  << int(Vorn::Server::RequestTooBigError) << tooBig;
    // The first line contains no space and fails as a request line; the header-like second line
    // does not change that code.
    QTest::newRow("binary garbage") << QByteArray("\xff\xfe\r\n\x80\x81: \r\n\r\n")
                                    << int(Vorn::Server::InvalidRequestLineError)
                                    << QStringLiteral("Http request line is invalid.");
}

void HttpRequestParserTest::hostileInputWaitsOrFailsWithItsCode()
{
    QFETCH(QByteArray, input);
    QFETCH(int, expectedError);
    QFETCH(QString, expectedText);

    const ParseOutcome outcome = parse(input);

    QVERIFY2(outcome.requests.isEmpty(), "hostile input produced a request");
    QCOMPARE(outcome.failures, expectedError == 0 ? 0 : 1);
    QCOMPARE(outcome.errorCode, expectedError);
    // Unlike judgesEachRequest(), this compares the text in all rows, so a waiting parser must
    // have an empty one.
    QCOMPARE(outcome.errorText, expectedText);
}

void HttpRequestParserTest::recognisesTokens_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("isToken");

    QTest::newRow("letters and digits") << QByteArray("Get09") << true;
    // The 15 punctuation characters that HTTP allows in a token besides letters and digits.
    QTest::newRow("all specials") << QByteArray("!#$%&'*+-.^_`|~") << true;
    // A token needs at least one character.
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("space") << QByteArray("a b") << false;
    QTest::newRow("colon") << QByteArray("a:") << false;
    QTest::newRow("high byte") << QByteArray("a\xe9") << false;
}

void HttpRequestParserTest::recognisesTokens()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, isToken);

    QCOMPARE(Vorn::Server::isHttpToken(bytes), isToken);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(HttpRequestParserTest)
#include "tst_httprequestparser.moc"
