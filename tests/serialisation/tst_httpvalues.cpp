/*
 * Checks the HTTP values of Vorn::Server, namely requests, responses and the table of status
 * codes, together with the broker that hands over a response. A HttpStatusCode is a position in
 * httpStatusTable(), which supplies the number and phrase that a response keeps and write() turns
 * into bytes. The broker emits its response through the sentResponse signal of its private object,
 * once only, and a queued connection can carry it to another thread. Enumeration values go through
 * the data tables as plain integers, so values outside the enumerations can be tested too.
 */
#include "HttpBroker.h"
#include "HttpBroker_p.h"
#include "HttpRequest.h"
#include "HttpRequest_p.h"
#include "HttpResponse.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Vorn::Server;

// There are no shared members and no init(), so each test builds its own values and can run alone.
// QtTest calls a slot ending in _data first to fill the rows of the slot with the same name.
class tst_HttpValues : public QObject
{
    Q_OBJECT

private slots:
    void typesAreRegisteredUnderQualifiedNamesResponseFirst();

    void headerNamesAreLowerCasedAndFoundInAnyCase_data();
    void headerNamesAreLowerCasedAndFoundInAnyCase();
    void repeatedHeaderNamesStaySeparateEntries();

    void statusTableHasSixtyOneRows();
    void statusCodeTakesItsRowFromTheTable_data();
    void statusCodeTakesItsRowFromTheTable();
    void statusCodeOutsideTheTableChangesNothing_data();
    void statusCodeOutsideTheTableChangesNothing();
    void integerStatusCodeIsKeptOnlyFrom100To599_data();
    void integerStatusCodeIsKeptOnlyFrom100To599();

    void writeProducesExactBytes_data();
    void writeProducesExactBytes();
    void writeReplacesBufferAndKeepsItsCapacity();

    void requestMethodTextFollowsTheEnumeration_data();
    void requestMethodTextFollowsTheEnumeration();
    void defaultValuesAndClear();
    void copiesAreIndependent();
    void responsesDifferingOnlyInDescriptionAreEqual();
    void requestEqualityComparesEveryField_data();
    void requestEqualityComparesEveryField();

    void brokerAnswersOnce();
    void brokerResponseCrossesThreads();
};

void tst_HttpValues::typesAreRegisteredUnderQualifiedNamesResponseFirst()
{
    // The lookups by name come before qMetaTypeId, which can register a type itself. A positive id
    // here therefore means that the type was registered before this function asked for it.
    const int responseId = QMetaType::type("Vorn::Server::HttpResponse");
    const int requestId = QMetaType::type("Vorn::Server::HttpRequest");
    QVERIFY2(responseId > 0, "Vorn::Server::HttpResponse is not registered");
    QVERIFY2(requestId > 0, "Vorn::Server::HttpRequest is not registered");
    QCOMPARE(responseId, qMetaTypeId<HttpResponse>());
    QCOMPARE(requestId, qMetaTypeId<HttpRequest>());
    // Qt hands out ids for custom types in ascending order, so the smaller id belongs to the type
    // registered first.
    QVERIFY2(responseId < requestId,
             "the response type must be registered before the request type");
}

// Names match as a whole and without regard to case. The last row makes sure that "content" does
// not find "content-type".
void tst_HttpValues::headerNamesAreLowerCasedAndFoundInAnyCase_data()
{
    QTest::addColumn<QByteArray>("addedName");
    QTest::addColumn<QByteArray>("lookedUpName");
    QTest::addColumn<bool>("found");

    QTest::newRow("mixed case found in lower case")
        << QByteArray("Content-Type") << QByteArray("content-type") << true;
    QTest::newRow("mixed case found in upper case")
        << QByteArray("Content-Type") << QByteArray("CONTENT-TYPE") << true;
    QTest::newRow("lower case found in mixed case")
        << QByteArray("x-trace") << QByteArray("X-Trace") << true;
    QTest::newRow("other name not found")
        << QByteArray("Content-Type") << QByteArray("content-length") << false;
    QTest::newRow("prefix not found")
        << QByteArray("Content-Type") << QByteArray("content") << false;
}

void tst_HttpValues::headerNamesAreLowerCasedAndFoundInAnyCase()
{
    QFETCH(QByteArray, addedName);
    QFETCH(QByteArray, lookedUpName);
    QFETCH(bool, found);

    HttpRequest request;
    request.addHeader(addedName, "value");
    HttpResponse response;
    response.addHeader(addedName, "value");

    // QCOMPARE treats null and empty arrays as equal, so the isNull() check below is what tells a
    // missing header from one with an empty value.
    const QByteArray expected = found ? QByteArray("value") : QByteArray();
    QCOMPARE(request.header(lookedUpName), expected);
    QCOMPARE(response.header(lookedUpName), expected);
    QCOMPARE(request.header(lookedUpName).isNull(), !found);
    QCOMPARE(request.headerCount(lookedUpName), found ? 1 : 0);
    QCOMPARE(response.headers(lookedUpName).size(), found ? 1 : 0);

    QByteArray text;
    response.write(text);
    // The line break in front ties the match to the start of a header line. For "Content-Type" the
    // text must contain "content-type: value", because the name is lower-cased when stored or
    // written.
    QVERIFY2(text.contains("\r\n" + addedName.toLower() + ": value\r\n"), text.constData());
}

// Equal names are neither merged nor overwritten. The Host header placed between the two cookies
// shows that they need not be neighbours to be found together.
void tst_HttpValues::repeatedHeaderNamesStaySeparateEntries()
{
    HttpRequest request;
    request.addHeader("Set-Cookie", "a=1");
    request.addHeader("Host", "example.org");
    request.addHeader("set-cookie", "b=2");

    QCOMPARE(request.headersCount(), 3);
    QCOMPARE(request.headerCount("SET-COOKIE"), 2);
    // With several entries of one name, header() gives the first one added.
    QCOMPARE(request.header("set-cookie"), QByteArray("a=1"));
    // headers() keeps the order of adding. The extra parentheses stop the macro from splitting its
    // arguments at the comma inside the braces.
    QCOMPARE(request.headers("Set-Cookie"), (QVector<QByteArray> { "a=1", "b=2" }));
    QVERIFY(request.headers("missing").isEmpty());
    QCOMPARE(request.headerCount("missing"), 0);

    HttpResponse response;
    response.addHeader("Vary", "Accept");
    response.addHeader("VARY", "Origin");
    QCOMPARE(response.headersCount(), 2);
    QCOMPARE(response.headers("vary"), (QVector<QByteArray> { "Accept", "Origin" }));
}

void tst_HttpValues::statusTableHasSixtyOneRows()
{
    // Valid positions are therefore 0 to 60, which is why 61 is tested elsewhere as the first
    // invalid one.
    QCOMPARE(httpStatusTable().size(), 61);
    // Equal addresses mean that every call returns the same table object instead of building a new
    // one.
    QCOMPARE(&httpStatusTable(), &httpStatusTable());
}

// Each row names an enumerator with its expected position, code and phrase. Position and code are
// different things: NotFound is 26 and stands for 404. The codes have gaps, so 305 at position 19
// is followed by 307 at position 20, and the position cannot be computed from the code.
void tst_HttpValues::statusCodeTakesItsRowFromTheTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("phrase");

    struct Row
    {
        HttpStatusCode statusCode;
        // Used as the row name, so a failure names the enumerator.
        const char* name;
        int index;
        int code;
        const char* phrase;
    };
    // The rows follow the order of the table. An enumerator added in the middle moves each later
    // position, so the enumeration, the table and these rows have to change together.
    const Row rows[] = {
        { HttpStatusCode::Continue, "Continue", 0, 100, "Continue" },
        { HttpStatusCode::SwitchingProtocols, "SwitchingProtocols", 1, 101, "Switching Protocols" },
        { HttpStatusCode::Processing, "Processing", 2, 102, "Processing" },
        { HttpStatusCode::EarlyHints, "EarlyHints", 3, 103, "Early Hints" },
        { HttpStatusCode::Ok, "Ok", 4, 200, "OK" },
        { HttpStatusCode::Created, "Created", 5, 201, "Created" },
        { HttpStatusCode::Accepted, "Accepted", 6, 202, "Accepted" },
        { HttpStatusCode::NonAuthoritativeInformation, "NonAuthoritativeInformation", 7, 203,
          "Non-Authoritative Information" },
        { HttpStatusCode::NoContent, "NoContent", 8, 204, "No Content" },
        { HttpStatusCode::ResetContent, "ResetContent", 9, 205, "Reset Content" },
        { HttpStatusCode::PartialContent, "PartialContent", 10, 206, "Partial Content" },
        { HttpStatusCode::MultiStatus, "MultiStatus", 11, 207, "Multi-Status" },
        { HttpStatusCode::AlreadyReported, "AlreadyReported", 12, 208, "Already Reported" },
        { HttpStatusCode::ImUsed, "ImUsed", 13, 226, "IM Used" },
        { HttpStatusCode::MultipleChoices, "MultipleChoices", 14, 300, "Multiple Choices" },
        { HttpStatusCode::MovedPermanently, "MovedPermanently", 15, 301, "Moved Permanently" },
        { HttpStatusCode::Found, "Found", 16, 302, "Found" },
        { HttpStatusCode::SeeOther, "SeeOther", 17, 303, "See Other" },
        { HttpStatusCode::NotModified, "NotModified", 18, 304, "Not Modified" },
        { HttpStatusCode::UseProxy, "UseProxy", 19, 305, "Use Proxy" },
        { HttpStatusCode::TemporaryRedirect, "TemporaryRedirect", 20, 307, "Temporary Redirect" },
        { HttpStatusCode::PermanentRedirect, "PermanentRedirect", 21, 308, "Permanent Redirect" },
        { HttpStatusCode::BadRequest, "BadRequest", 22, 400, "Bad Request" },
        { HttpStatusCode::Unauthorized, "Unauthorized", 23, 401, "Unauthorized" },
        { HttpStatusCode::PaymentRequired, "PaymentRequired", 24, 402, "Payment Required" },
        { HttpStatusCode::Forbidden, "Forbidden", 25, 403, "Forbidden" },
        { HttpStatusCode::NotFound, "NotFound", 26, 404, "Not Found" },
        { HttpStatusCode::MethodNotAllowed, "MethodNotAllowed", 27, 405, "Method Not Allowed" },
        { HttpStatusCode::NotAcceptable, "NotAcceptable", 28, 406, "Not Acceptable" },
        { HttpStatusCode::ProxyAuthenticationRequired, "ProxyAuthenticationRequired", 29, 407,
          "Proxy Authentication Required" },
        { HttpStatusCode::RequestTimeout, "RequestTimeout", 30, 408, "Request Timeout" },
        { HttpStatusCode::Conflict, "Conflict", 31, 409, "Conflict" },
        { HttpStatusCode::Gone, "Gone", 32, 410, "Gone" },
        { HttpStatusCode::LengthRequired, "LengthRequired", 33, 411, "Length Required" },
        { HttpStatusCode::PreconditionFailed, "PreconditionFailed", 34, 412,
          "Precondition Failed" },
        { HttpStatusCode::PayloadTooLarge, "PayloadTooLarge", 35, 413, "Payload Too Large" },
        { HttpStatusCode::UriTooLong, "UriTooLong", 36, 414, "URI Too Long" },
        { HttpStatusCode::UnsupportedMediaType, "UnsupportedMediaType", 37, 415,
          "Unsupported Media Type" },
        { HttpStatusCode::RangeNotSatisfiable, "RangeNotSatisfiable", 38, 416,
          "Range Not Satisfiable" },
        { HttpStatusCode::ExpectationFailed, "ExpectationFailed", 39, 417, "Expectation Failed" },
        { HttpStatusCode::MisdirectedRequest, "MisdirectedRequest", 40, 421,
          "Misdirected Request" },
        { HttpStatusCode::UnprocessableEntity, "UnprocessableEntity", 41, 422,
          "Unprocessable Entity" },
        { HttpStatusCode::Locked, "Locked", 42, 423, "Locked" },
        { HttpStatusCode::FailedDependency, "FailedDependency", 43, 424, "Failed Dependency" },
        { HttpStatusCode::TooEarly, "TooEarly", 44, 425, "Too Early" },
        { HttpStatusCode::UpgradeRequired, "UpgradeRequired", 45, 426, "Upgrade Required" },
        { HttpStatusCode::PreconditionRequired, "PreconditionRequired", 46, 428,
          "Precondition Required" },
        { HttpStatusCode::TooManyRequests, "TooManyRequests", 47, 429, "Too Many Requests" },
        { HttpStatusCode::RequestHeaderFieldsTooLarge, "RequestHeaderFieldsTooLarge", 48, 431,
          "Request Header Fields Too Large" },
        { HttpStatusCode::UnavailableForLegalReasons, "UnavailableForLegalReasons", 49, 451,
          "Unavailable For Legal Reasons" },
        { HttpStatusCode::InternalServerError, "InternalServerError", 50, 500,
          "Internal Server Error" },
        { HttpStatusCode::NotImplemented, "NotImplemented", 51, 501, "Not Implemented" },
        { HttpStatusCode::BadGateway, "BadGateway", 52, 502, "Bad Gateway" },
        { HttpStatusCode::ServiceUnavailable, "ServiceUnavailable", 53, 503,
          "Service Unavailable" },
        { HttpStatusCode::GatewayTimeout, "GatewayTimeout", 54, 504, "Gateway Timeout" },
        { HttpStatusCode::HttpVersionNotSupported, "HttpVersionNotSupported", 55, 505,
          "HTTP Version Not Supported" },
        { HttpStatusCode::VariantAlsoNegotiates, "VariantAlsoNegotiates", 56, 506,
          "Variant Also Negotiates" },
        { HttpStatusCode::InsufficientStorage, "InsufficientStorage", 57, 507,
          "Insufficient Storage" },
        { HttpStatusCode::LoopDetected, "LoopDetected", 58, 508, "Loop Detected" },
        { HttpStatusCode::NotExtended, "NotExtended", 59, 510, "Not Extended" },
        { HttpStatusCode::NetworkAuthenticationRequired, "NetworkAuthenticationRequired", 60, 511,
          "Network Authentication Required" },
    };
    // The first column gets the enumerator's actual value and the second the number written above,
    // so the test notices when an enumerator has moved.
    for (const Row& row : rows) {
        QTest::newRow(row.name) << static_cast<int>(row.statusCode) << row.index << row.code
                                << QByteArray(row.phrase);
    }
}

// Checks the enumeration first, then the table row, then the two ways a response takes over that
// row: the constructor and setStatusCode().
void tst_HttpValues::statusCodeTakesItsRowFromTheTable()
{
    QFETCH(int, index);
    QFETCH(int, expectedIndex);
    QFETCH(int, code);
    QFETCH(QByteArray, phrase);

    QCOMPARE(index, expectedIndex);
    QCOMPARE(httpStatusTable().at(index).code, code);
    QCOMPARE(httpStatusTable().at(index).phrase, phrase);

    const HttpResponse constructed(static_cast<HttpStatusCode>(index));
    QCOMPARE(constructed.statusCode(), code);
    QCOMPARE(constructed.description(), phrase);

    HttpResponse set;
    set.setStatusCode(static_cast<HttpStatusCode>(index));
    QCOMPARE(set.statusCode(), code);
    QCOMPARE(set.description(), phrase);
}

void tst_HttpValues::statusCodeOutsideTheTableChangesNothing_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("61") << 61;
    QTest::newRow("-1") << -1;
    QTest::newRow("1000") << 1000;
}

// The two ways in treat a bad value differently. The setter keeps what was there, here 404 with
// its phrase, while the constructor has nothing to keep and leaves code 0 with a null phrase.
void tst_HttpValues::statusCodeOutsideTheTableChangesNothing()
{
    QFETCH(int, index);

    HttpResponse response(HttpStatusCode::NotFound);
    response.setStatusCode(static_cast<HttpStatusCode>(index));
    QCOMPARE(response.statusCode(), 404);
    QCOMPARE(response.description(), QByteArray("Not Found"));

    const HttpResponse constructed(static_cast<HttpStatusCode>(index), "body");
    QCOMPARE(constructed.statusCode(), 0);
    QVERIFY(constructed.description().isNull());
    // A bad status code does not cost the response its body.
    QCOMPARE(constructed.body(), QByteArray("body"));
}

// Both limits are included, as 100 and 599 show against 99 and 600. Code 418 has no row in the
// status table, where 417 is followed by 421, and is kept all the same: an integer code is checked
// by range and not looked up.
void tst_HttpValues::integerStatusCodeIsKeptOnlyFrom100To599_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("kept");
    QTest::newRow("99") << 99 << false;
    QTest::newRow("100") << 100 << true;
    QTest::newRow("418") << 418 << true;
    QTest::newRow("599") << 599 << true;
    QTest::newRow("600") << 600 << false;
    QTest::newRow("700") << 700 << false;
    QTest::newRow("-200") << -200 << false;
}

// A rejected code takes its phrase with it: 600 with "Some Phrase" gives code 0 and a null
// description. Body and version are kept in either case.
void tst_HttpValues::integerStatusCodeIsKeptOnlyFrom100To599()
{
    QFETCH(int, code);
    QFETCH(bool, kept);

    const HttpResponse response(code, "Some Phrase", "body", 1, 0);
    QCOMPARE(response.statusCode(), kept ? code : 0);
    QCOMPARE(response.description(), kept ? QByteArray("Some Phrase") : QByteArray());
    QCOMPARE(response.description().isNull(), !kept);
    QCOMPARE(response.body(), QByteArray("body"));
    QCOMPARE(response.majorHttpVersion(), 1);
    QCOMPARE(response.minorHttpVersion(), 0);
}

// Rows hold whole responses and the exact bytes expected: status line, headers in the order of
// adding, an empty line, then the body.
void tst_HttpValues::writeProducesExactBytes_data()
{
    QTest::addColumn<HttpResponse>("response");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("bad request 1.1") << HttpResponse(HttpStatusCode::BadRequest, QByteArray(), 1, 1)
                                     << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n");
    // Without a status the line still has its three parts: code 0, then the space before an empty
    // phrase.
    QTest::newRow("default") << HttpResponse() << QByteArray("HTTP/1.1 0 \r\n\r\n");

    // The repeated x-tag header gives two lines, which are not joined into one.
    HttpResponse withHeaders(HttpStatusCode::Ok, "hello", 1, 0);
    withHeaders.addHeader("Content-Type", "text/plain");
    withHeaders.addHeader("X-Tag", "a");
    withHeaders.addHeader("x-tag", "b");
    QTest::newRow("headers in order, lower-cased, then body")
        << withHeaders
        << QByteArray(
               "HTTP/1.0 200 OK\r\ncontent-type: text/plain\r\nx-tag: a\r\nx-tag: b\r\n\r\nhello");

    // write() adds no header of its own, so a caller that needs a content-length has to add it.
    // The phrase passed with an integer code is used as given, even though the table has another
    // one for 404.
    QTest::newRow("body without content-length")
        << HttpResponse(404, "Gone Fishing", "<html/>", 2, 0)
        << QByteArray("HTTP/2.0 404 Gone Fishing\r\n\r\n<html/>");

    // clear() also sets the version to 0.0, so a cleared response is written differently from a
    // default one, which starts at 1.1.
    HttpResponse cleared(HttpStatusCode::Created, "x");
    cleared.addHeader("A", "b");
    cleared.clear();
    QTest::newRow("cleared") << cleared << QByteArray("HTTP/0.0 0 \r\n\r\n");

    // The length is given because the data begins with a zero byte, where a plain string would
    // end. The body must come out unchanged, including its own line break.
    const QByteArray binaryBody("\0\r\n\xff", 4);
    QTest::newRow("binary body") << HttpResponse(HttpStatusCode::Ok, binaryBody)
                                 << QByteArray("HTTP/1.1 200 OK\r\n\r\n") + binaryBody;
}

void tst_HttpValues::writeProducesExactBytes()
{
    QFETCH(HttpResponse, response);
    QFETCH(QByteArray, expected);

    QByteArray out;
    response.write(out);
    QCOMPARE(out, expected);
}

// A buffer passed to write() may be reused for many responses: old content is replaced, not
// appended to, and the reserved memory stays.
void tst_HttpValues::writeReplacesBufferAndKeepsItsCapacity()
{
    QByteArray out;
    out.reserve(1048576);
    // The old content is longer than the 27 bytes written later, so any remainder of it would show
    // up in the comparison.
    out = QByteArray(4096, 'x');
    // The assignment above gave the array new storage, so the space is reserved again before the
    // capacity is noted.
    out.reserve(1048576);
    const int capacity = out.capacity();

    HttpResponse(HttpStatusCode::NoContent).write(out);

    QCOMPARE(out, QByteArray("HTTP/1.1 204 No Content\r\n\r\n"));
    QCOMPARE(out.capacity(), capacity);
}

// Values 0 to 7 have a text. The numbers just above, 8 and 9, and the negative one must give a
// null method instead of reading past the texts.
void tst_HttpValues::requestMethodTextFollowsTheEnumeration_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0") << 0 << QByteArray("GET");
    QTest::newRow("1") << 1 << QByteArray("HEAD");
    QTest::newRow("2") << 2 << QByteArray("POST");
    QTest::newRow("3") << 3 << QByteArray("PUT");
    QTest::newRow("4") << 4 << QByteArray("DELETE");
    QTest::newRow("5") << 5 << QByteArray("CONNECT");
    QTest::newRow("6") << 6 << QByteArray("OPTIONS");
    QTest::newRow("7") << 7 << QByteArray("TRACE");
    QTest::newRow("8") << 8 << QByteArray();
    QTest::newRow("9") << 9 << QByteArray();
    QTest::newRow("-1") << -1 << QByteArray();
}

void tst_HttpValues::requestMethodTextFollowsTheEnumeration()
{
    QFETCH(int, method);
    QFETCH(QByteArray, text);

    // An unknown method value leaves the other fields as they were passed.
    const HttpRequest request(static_cast<HttpRequestMethod>(method), QUrl("/path"), "body", 1, 0);
    QCOMPARE(request.method(), text);
    QCOMPARE(request.method().isNull(), text.isNull());
    QCOMPARE(request.url(), QUrl("/path"));
    QCOMPARE(request.body(), QByteArray("body"));
    QCOMPARE(request.majorHttpVersion(), 1);
    QCOMPARE(request.minorHttpVersion(), 0);

    // PATCH has no enumerator but is accepted as text. Setting an unknown value afterwards
    // replaces it with a null method, whereas setStatusCode() keeps the old status in the same
    // situation.
    HttpRequest set("PATCH", QUrl("/"));
    set.setMethod(static_cast<HttpRequestMethod>(method));
    QCOMPARE(set.method(), text);
    QCOMPARE(set.method().isNull(), text.isNull());
}

// Requests and responses start differently: a default request has version 0.0, a default response
// 1.1. clear() brings both to 0.0, so a cleared request equals a default one, but a cleared
// response does not return to its default version.
void tst_HttpValues::defaultValuesAndClear()
{
    HttpRequest request;
    QVERIFY(request.method().isNull());
    QVERIFY(request.url().isEmpty());
    QCOMPARE(request.majorHttpVersion(), 0);
    QCOMPARE(request.minorHttpVersion(), 0);
    QCOMPARE(request.headersCount(), 0);
    QVERIFY(request.body().isNull());

    HttpRequest filled("PATCH", QUrl("http://example.org/a"), "body", 1, 1);
    filled.addHeader("Host", "example.org");
    QVERIFY(filled != request);
    filled.clear();
    // After clear() only emptiness is checked, not null, so code must not rely on isNull() to
    // recognise a cleared field.
    QVERIFY(filled.method().isEmpty());
    QVERIFY(filled.url().isEmpty());
    QVERIFY(filled.body().isEmpty());
    QCOMPARE(filled.headersCount(), 0);
    QCOMPARE(filled.majorHttpVersion(), 0);
    QVERIFY(filled == request);

    const HttpResponse response;
    QCOMPARE(response.majorHttpVersion(), 1);
    QCOMPARE(response.minorHttpVersion(), 1);
    QCOMPARE(response.statusCode(), 0);
    QVERIFY(response.description().isNull());
    QCOMPARE(response.headersCount(), 0);
    QVERIFY(response.body().isNull());

    HttpResponse filledResponse(HttpStatusCode::Ok, "body");
    filledResponse.addHeader("A", "b");
    filledResponse.clear();
    QCOMPARE(filledResponse.majorHttpVersion(), 0);
    QCOMPARE(filledResponse.minorHttpVersion(), 0);
    QCOMPARE(filledResponse.statusCode(), 0);
    QVERIFY(filledResponse.description().isEmpty());
    QCOMPARE(filledResponse.headersCount(), 0);
    QVERIFY(filledResponse.body().isEmpty());
}

// Requests and responses behave as values: each change below is made to a copy, and the source is
// then checked for the old state.
void tst_HttpValues::copiesAreIndependent()
{
    HttpRequest original(HttpRequestMethod::Post, QUrl("/a"), "one");
    original.addHeader("A", "1");
    HttpRequest copy(original);
    copy.addHeader("B", "2");
    copy.setBody("two");
    QCOMPARE(original.headersCount(), 1);
    QCOMPARE(original.body(), QByteArray("one"));

    HttpRequest assigned;
    assigned = original;
    QVERIFY(assigned == original);
    // Self-assignment must not release or clear the data before it has been copied.
    assigned = assigned;
    QVERIFY(assigned == original);
    assigned.setUrl(QUrl("/b"));
    QCOMPARE(original.url(), QUrl("/a"));

    // The server's request parser sets the version through the private object.
    HttpRequest parsed = original;
    // Writing through the private object must also reach this copy alone. The original already has
    // version 1.1, so it is the minor version, set to 0 here, that would reveal shared data.
    HttpRequestPrivate::get(parsed)->majorHttpVersion = 1;
    HttpRequestPrivate::get(parsed)->minorHttpVersion = 0;
    QCOMPARE(parsed.majorHttpVersion(), 1);
    QCOMPARE(parsed.minorHttpVersion(), 0);
    QCOMPARE(original.minorHttpVersion(), 1);

    HttpResponse response(HttpStatusCode::Ok);
    HttpResponse responseCopy = response;
    responseCopy.setStatusCode(HttpStatusCode::NotFound);
    responseCopy.setHttpVersion(2, 0);
    QCOMPARE(response.statusCode(), 200);
    QCOMPARE(response.majorHttpVersion(), 1);
}

// Comparison leaves out the phrase, so equal responses can still be written as different bytes. A
// test that cares about the phrase has to compare description() as well.
void tst_HttpValues::responsesDifferingOnlyInDescriptionAreEqual()
{
    const HttpResponse a(404, "Not Found", "body");
    const HttpResponse b(404, "Nothing Here", "body");
    QVERIFY(a == b);
    QVERIFY(!(a != b));

    // Each of these differs from the first response in one compared field: body, code, version,
    // and then headers.
    QVERIFY(a != HttpResponse(404, "Not Found", "other"));
    QVERIFY(a != HttpResponse(405, "Not Found", "body"));
    QVERIFY(a != HttpResponse(404, "Not Found", "body", 1, 0));
    HttpResponse withHeader(a);
    withHeader.addHeader("A", "b");
    QVERIFY(a != withHeader);
}

// Every row departs from the base request in one field, so a field that the comparison forgot
// would fail under its own row name.
void tst_HttpValues::requestEqualityComparesEveryField_data()
{
    QTest::addColumn<HttpRequest>("other");

    const HttpRequest base("GET", QUrl("/a"), "body", 1, 1);
    QTest::newRow("method") << HttpRequest("POST", QUrl("/a"), "body", 1, 1);
    QTest::newRow("url") << HttpRequest("GET", QUrl("/b"), "body", 1, 1);
    QTest::newRow("body") << HttpRequest("GET", QUrl("/a"), "other", 1, 1);
    QTest::newRow("major version") << HttpRequest("GET", QUrl("/a"), "body", 2, 1);
    QTest::newRow("minor version") << HttpRequest("GET", QUrl("/a"), "body", 1, 0);
    HttpRequest headerName(base);
    headerName.addHeader("A", "1");
    QTest::newRow("header") << headerName;
}

void tst_HttpValues::requestEqualityComparesEveryField()
{
    QFETCH(HttpRequest, other);
    // Must stay the same as the base in the data function, or a row would differ in more than the
    // field it is named after.
    const HttpRequest base("GET", QUrl("/a"), "body", 1, 1);
    // A method given as enumerator is stored as the same text, so it equals one given as "GET".
    QVERIFY(base == HttpRequest(HttpRequestMethod::Get, QUrl("/a"), "body", 1, 1));
    QVERIFY(base != other);
    QVERIFY(!(base == other));

    // Both have one header of the same name, so only the value can tell them apart. The data row
    // covers a differing number of headers.
    HttpRequest a(base), b(base);
    a.addHeader("A", "1");
    b.addHeader("A", "2");
    QVERIFY(a != b);
}

// The first response wins. Later ones are dropped without a signal, whether they differ, like the
// 404, or repeat the first.
void tst_HttpValues::brokerAnswersOnce()
{
    HttpBroker broker;
    HttpBrokerPrivate* brokerPrivate = HttpBrokerPrivate::get(&broker);
    QVERIFY(!brokerPrivate->responded);
    QVERIFY(!brokerPrivate->parent());

    // The request is placed in the private object, and the public broker reads it from there.
    brokerPrivate->request = HttpRequest(HttpRequestMethod::Get, QUrl("/hello"));
    QCOMPARE(broker.request().url(), QUrl("/hello"));

    // The spy has to be connected before the first send, because it records only signals emitted
    // after its creation.
    QSignalSpy spy(brokerPrivate, &HttpBrokerPrivate::sentResponse);
    const HttpResponse first(HttpStatusCode::Ok, "first");
    broker.sendResponse(first);
    broker.sendResponse(HttpResponse(HttpStatusCode::NotFound, "second"));
    broker.sendResponse(first);

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<HttpResponse>(), first);
    QCOMPARE(spy.at(0).at(0).value<HttpResponse>().body(), QByteArray("first"));
    // This flag starts as false and is true once an answer has gone out.
    QVERIFY(brokerPrivate->responded);
}

// The server listens to sentResponse from the connection's thread, so the response must be able to
// travel through a queued connection.
void tst_HttpValues::brokerResponseCrossesThreads()
{
    // Declared before the receiver and so destroyed after it, which keeps the thread object valid
    // for as long as the receiver belongs to it.
    QThread thread;
    QObject receiver;
    // The receiver has no parent, since Qt refuses to move a child object to another thread.
    receiver.moveToThread(&thread);
    thread.start();

    HttpBroker broker;
    // The lambda below uses the list and its mutex by reference from the other thread, so both
    // must exist until that thread has finished.
    QList<HttpResponse> received;
    QMutex receivedMutex;
    // The receiver is the context object, so the lambda runs in the thread the receiver lives in.
    // A queued connection copies the response into an event, which Qt can do only for a registered
    // type.
    connect(
        HttpBrokerPrivate::get(&broker), &HttpBrokerPrivate::sentResponse, &receiver,
        [&](const HttpResponse& response) {
            const QMutexLocker locker(&receivedMutex);
            received.append(response);
        },
        Qt::QueuedConnection);

    HttpResponse response(HttpStatusCode::Accepted, "queued");
    response.addHeader("Connection", "close");
    broker.sendResponse(response);

    // Polls until the response has arrived or the time limit of the macro is reached. The lambda
    // is called anew on each try and holds the mutex only while it looks at the size.
    QTRY_VERIFY([&] {
        const QMutexLocker locker(&receivedMutex);
        return received.size() == 1;
    }());
    thread.quit();
    // Waiting makes sure that the other thread has ended before the list is read without the mutex
    // and before the receiver is destroyed in this thread.
    QVERIFY(thread.wait());
    QCOMPARE(received.at(0), response);
    // The header is looked up separately to show that the copy which crossed threads still answers
    // by name.
    QCOMPARE(received.at(0).header("connection"), QByteArray("close"));
}

// Provides a main() with a QCoreApplication and no GUI, which is enough for the event loop the
// thread test needs. The moc file is included because the Q_OBJECT class is defined in a source
// file, not in a header.
QTEST_GUILESS_MAIN(tst_HttpValues)

#include "tst_httpvalues.moc"
