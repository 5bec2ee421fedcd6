/*
 * Pins down how ErrorInfo, a pair of error type and code, is registered with Qt, described,
 * compared and streamed. Types 0, 1 and 2 (socket, SSL, connection) are the known ones, and most
 * rules turn on that range: an unknown type has no description, equals nothing and travels without
 * its code. Expected numbers and bytes are written out literally, so a change to the enumerations
 * or the wire layout shows up here. The slots run in declaration order, which matters for the
 * registration test at the top. Tables in the _data slots feed the slots of the same name.
 */
#include "DataStream.h"
#include "ErrorInfo.h"
#include "IVornStreamHelper.h"

#include <QAbstractSocket>
#include <QBuffer>
#include <QReadLocker>
#include <QSslError>
#include <QTest>

#include <thread>
#include <vector>

using Vorn::ErrorInfo;

namespace {

// Streams one ErrorInfo into a fresh byte array and hands back the bytes. The stream's verdict
// goes out through status, which must not be null, so a caller can check the bytes and the success
// separately.
QByteArray write(const ErrorInfo& errorInfo, bool* status)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Vorn::DataStream stream(&buffer);
    stream << errorInfo;
    *status = stream.status();
    return bytes;
}

// Formats the pair for failure messages, for example "{1, 42}" for an SSL error with code 42.
QString describe(const ErrorInfo& errorInfo)
{
    return QStringLiteral("{%1, %2}").arg(errorInfo.type()).arg(errorInfo.error());
}

} // namespace

class TestErrorInfo : public QObject
{
    Q_OBJECT

private slots:
    // Declared first so that it performs the process's first registration.
    void registersTypeOnceAcrossThreads();
    // Qt Test runs private slots in the order they are declared, so new slots belong below the
    // registration test, not above it.
    void registersStreamHelper();

    void defaultIsUnknownSocketError();
    void makeErrorInfoKeepsCode_data();
    void makeErrorInfoKeepsCode();

    void describesConnectionErrors_data();
    void describesConnectionErrors();
    void describesSocketErrors_data();
    void describesSocketErrors();
    void describesSslErrorsWithQtText_data();
    void describesSslErrorsWithQtText();
    void describesUnknownTypeAsEmptyText();

    void comparesByKnownTypeAndCode_data();
    void comparesByKnownTypeAndCode();

    void writesCodeOnlyForKnownTypes_data();
    void writesCodeOnlyForKnownTypes();
    void readsCodeOnlyForKnownTypes_data();
    void readsCodeOnlyForKnownTypes();
    void travelsInsideVariantByName();
};

// Eight threads race to construct an ErrorInfo and ask for its type id. They must agree on one id,
// and that id must be the one Qt knows under the full name.
void TestErrorInfo::registersTypeOnceAcrossThreads()
{
    // The vector gets its full size up front, so each thread writes its own element without a lock
    // and nothing is reallocated meanwhile. An element left at 0 would fail the later comparison,
    // because a registered id is above 0.
    std::vector<int> ids(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] {
            // i is captured by value because the loop goes on changing it while the threads run.
            const ErrorInfo constructed;
            Q_UNUSED(constructed);
            ids[i] = Vorn::errorInfoTypeId();
        });
    // The ids may be read only after the joins, which also make the threads' writes visible here.
    for (auto& thread : threads)
        thread.join();

    // The lookup by name has to come before qMetaTypeId, which can register the type by itself and
    // would then hide a missing registration. For an unknown name the lookup gives 0.
    const int id = QMetaType::type("Vorn::ErrorInfo");
    QVERIFY2(id > 0, "Vorn::ErrorInfo is not registered with Qt");
    QCOMPARE(qMetaTypeId<ErrorInfo>(), id);
    for (int threadId : ids)
        QCOMPARE(threadId, id);
}

void TestErrorInfo::registersStreamHelper()
{
    // Creating an object first keeps this test from depending on the earlier one having registered
    // the type.
    const ErrorInfo errorInfo;
    Q_UNUSED(errorInfo);
    // The table of helpers is shared, so it is read under its lock. The locker releases it on
    // leaving the function, also when QVERIFY2 returns early.
    QReadLocker locker(&Vorn::IVornStreamHelper::mainReadWriteLock());
    QVERIFY2(Vorn::IVornStreamHelper::registeredStreamHelpers().contains(Vorn::errorInfoTypeId()),
             "no stream helper for Vorn::ErrorInfo");
}

// A default object is the pair 0 and -1, the same as one made from Qt's UnknownSocketError, so it
// has a proper description and equals itself.
void TestErrorInfo::defaultIsUnknownSocketError()
{
    const ErrorInfo errorInfo;
    QCOMPARE(errorInfo.type(), Vorn::SocketErrorType);
    QCOMPARE(errorInfo.error(), -1);
    QVERIFY(errorInfo == Vorn::makeErrorInfo(QAbstractSocket::UnknownSocketError));
    QCOMPARE(errorInfo.description(),
             QStringLiteral("Socket error. An unidentified error occurred."));
}

// makeErrorInfo takes the type from the enumeration it is given: the code -1 of an SSL error stays
// type 1 and is not mixed up with the socket error that is also -1.
void TestErrorInfo::makeErrorInfoKeepsCode_data()
{
    QTest::addColumn<ErrorInfo>("made");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");

    QTest::newRow("socket") << Vorn::makeErrorInfo(QAbstractSocket::SocketTimeoutError) << 0 << 5;
    QTest::newRow("ssl") << Vorn::makeErrorInfo(QSslError::CertificateExpired) << 1 << 6;
    QTest::newRow("ssl unspecified") << Vorn::makeErrorInfo(QSslError::UnspecifiedError) << 1 << -1;
    QTest::newRow("connection") << Vorn::makeErrorInfo(Vorn::PeerNotRespondingError) << 2 << 29;
}

void TestErrorInfo::makeErrorInfoKeepsCode()
{
    QFETCH(ErrorInfo, made);
    QFETCH(int, type);
    QFETCH(int, code);
    // The cast is needed because QCOMPARE wants both sides to have the same type, and the column
    // holds an int.
    QCOMPARE(int(made.type()), type);
    QCOMPARE(made.error(), code);
}

void TestErrorInfo::describesConnectionErrors_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The position in this array is the error code: entry 0 is "Invalid proxy header" and entry 29
    // is "Peer is not responding.", the code of PeerNotRespondingError. Adding a text in the
    // middle would shift the codes after it.
    const char* const texts[] = {
        "Invalid proxy header",
        "Proxy header read timed out.",
        "Ssl handshake timed out.",
        "WebSocket handshake timed out.",
        "Vorn handshake timed out.",
        "Vorn handshake failed.",
        "Request timed out.",
        "Connection timed out.",
        "Message integrity check failed.",
        "Invalid http request.",
        "Http handler was not found.",
        "Invalid message.",
        "Remote object not found.",
        "Remote signal not found.",
        "Remote slot not found.",
        "Signal is too big (has more than 10 arguments).",
        "Invalid object.",
        "Invalid signal.",
        "Invalid slot.",
        "Signal is incompatible to slot.",
        "Signal emitter is invalid.",
        "Remote slot raised an exception.",
        "Too many remote objects per connection.",
        "Too many remote signal slot connections.",
        "Remote object url is not valid.",
        "Connection dropped.",
        "Connected receiver not found.",
        "Argument is invalid. It is a pointer or reference to a pointer (**, *&, *).",
        "Argument is not registered. Use Vorn::registerType to register a custom type.",
        "Peer is not responding.",
        "Value is not a finite number and cannot be sent.",
    };
    // The bound 31 is the length of the array, written by hand. It has to grow with the texts, and
    // so does the first code above the table in the next row.
    for (int code = 0; code < 31; ++code)
        QTest::addRow("code %d", code) << code << QString::fromLatin1(texts[code]);
    // A known type with an unknown code still gets its prefix, so the full text expected here is
    // "Connection error. " with its trailing space.
    QTest::newRow("above the table") << 31 << QString();
    QTest::newRow("below the table") << -1 << QString();
    QTest::newRow("lowest code") << int(std::numeric_limits<qint32>::min()) << QString();
}

void TestErrorInfo::describesConnectionErrors()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    const ErrorInfo errorInfo(Vorn::ConnectionErrorType, code);
    // The free function and the member must give the same text, so both are checked against it.
    QCOMPARE(Vorn::errorInfoDescription(errorInfo), QStringLiteral("Connection error. ") + text);
    QCOMPARE(errorInfo.description(), QStringLiteral("Connection error. ") + text);
}

void TestErrorInfo::describesSocketErrors_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // Codes start at -1 here, so a text sits one place after its code: code -1 is entry 0 and code
    // 5, the timeout, is entry 6. Some texts span two literals with no comma between them, and a
    // comma added there would split the text and shift the entries that follow.
    const char* const texts[] = {
        "An unidentified error occurred.",
        "The connection was refused by the peer (or timed out).",
        "The remote host closed the connection.",
        "The host address was not found.",
        "The socket operation failed because the application lacked the required privileges.",
        "The local system ran out of resources (e.g., too many sockets).",
        "The socket operation timed out.",
        "The datagram was larger than the operating system's limit (which can be as low as 8192 "
        "bytes).",
        "An error occurred with the network (e.g., the network cable was accidentally plugged "
        "out).",
        "The address specified is already in use and was set to be exclusive.",
        "The address specified does not belong to the host.",
        "The requested socket operation is not supported by the local operating system (e.g., lack "
        "of IPv6 support).",
        "The last socket operation attempted has not finished yet (still in progress in the "
        "background).",
        "The socket is using a proxy, and the proxy requires authentication.",
        "The SSL/TLS handshake failed, so the connection was closed.",
        "Could not contact the proxy server because the connection to that server was denied",
        "The connection to the proxy server was closed unexpectedly (before the connection to the "
        "final peer was established)",
        "The connection to the proxy server timed out or the proxy server stopped responding in "
        "the authentication phase.",
        "The proxy address was not found.",
        "The connection negotiation with the proxy server failed, because the response from the "
        "proxy server could not be understood.",
        "An operation was attempted while the socket was in a state that did not permit it.",
        "The SSL library being used reported an internal error. This is probably the result of a "
        "bad installation or misconfiguration of the library.",
        "Invalid data (certificate, key, cypher, etc.) was provided and its use resulted in an "
        "error in the SSL library.",
        "A temporary error occurred (e.g., operation would block and socket is non-blocking).",
    };
    for (int code = -1; code <= 22; ++code)
        QTest::addRow("code %d", code) << code << QString::fromLatin1(texts[code + 1]);
    QTest::newRow("above the table") << 23 << QString();
    QTest::newRow("below the table") << -2 << QString();
    // Adding 1 to this code, as the index above does, would overflow an int. The lookup has to
    // cope with such a code and yield the bare prefix.
    QTest::newRow("highest code") << int(std::numeric_limits<qint32>::max()) << QString();
}

void TestErrorInfo::describesSocketErrors()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    const ErrorInfo errorInfo(Vorn::SocketErrorType, code);
    QCOMPARE(Vorn::errorInfoDescription(errorInfo), QStringLiteral("Socket error. ") + text);
}

// The expected texts are taken from Qt at run time instead of being copied, so the test follows
// the wording and the translation of the Qt it runs with.
void TestErrorInfo::describesSslErrorsWithQtText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("no error") << 0 << QSslError(QSslError::NoError).errorString();
    QTest::newRow("expired") << 6 << QSslError(QSslError::CertificateExpired).errorString();
    QTest::newRow("host name mismatch")
        << 22 << QSslError(QSslError::HostNameMismatch).errorString();
    // 36 is the numeric value of OcspStatusUnknown. It is tested so that a range check ending one
    // too early is noticed.
    QTest::newRow("last code") << 36 << QSslError(QSslError::OcspStatusUnknown).errorString();
    QTest::newRow("unspecified") << -1 << QSslError(QSslError::UnspecifiedError).errorString();
    // Codes from a peer that name no SSL error get Qt's text for an unknown one.
    QTest::newRow("above the enumeration")
        << 1000 << QSslError(QSslError::UnspecifiedError).errorString();
    QTest::newRow("below the enumeration")
        << -70000 << QSslError(QSslError::UnspecifiedError).errorString();
}

void TestErrorInfo::describesSslErrorsWithQtText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // If Qt gave an empty text, the comparison below would pass on the prefix alone and prove
    // nothing.
    QVERIFY2(!text.isEmpty(), "Qt gave no text for this SSL error");
    const ErrorInfo errorInfo(Vorn::SslErrorType, code);
    QCOMPARE(Vorn::errorInfoDescription(errorInfo), QStringLiteral("Ssl socket error. ") + text);
}

// With an unknown type even the prefix is absent, in contrast to a known type with an unknown
// code.
void TestErrorInfo::describesUnknownTypeAsEmptyText()
{
    const ErrorInfo errorInfo(static_cast<Vorn::ErrorType>(5), 0);
    QCOMPARE(errorInfo.description(), QString());
}

// Two objects are equal when type and code both match and the type is known. An unknown type is
// unequal even to itself, much as NaN is, so such objects cannot be found by comparing them.
void TestErrorInfo::comparesByKnownTypeAndCode_data()
{
    QTest::addColumn<ErrorInfo>("left");
    QTest::addColumn<ErrorInfo>("right");
    QTest::addColumn<bool>("equal");

    const auto unknownType = static_cast<Vorn::ErrorType>(5);
    QTest::newRow("same socket error")
        << ErrorInfo(Vorn::SocketErrorType, 3) << ErrorInfo(Vorn::SocketErrorType, 3) << true;
    QTest::newRow("same ssl error")
        << ErrorInfo(Vorn::SslErrorType, 3) << ErrorInfo(Vorn::SslErrorType, 3) << true;
    QTest::newRow("same connection error") << ErrorInfo(Vorn::ConnectionErrorType, 29)
                                           << ErrorInfo(Vorn::ConnectionErrorType, 29) << true;
    QTest::newRow("same code, other type")
        << ErrorInfo(Vorn::SocketErrorType, 3) << ErrorInfo(Vorn::SslErrorType, 3) << false;
    QTest::newRow("same type, other code") << ErrorInfo(Vorn::ConnectionErrorType, 3)
                                           << ErrorInfo(Vorn::ConnectionErrorType, 4) << false;
    QTest::newRow("unknown type with itself")
        << ErrorInfo(unknownType, 0) << ErrorInfo(unknownType, 0) << false;
    // A negative type tests the lower end of the range. A check that looked just for types above 2
    // would call these two equal.
    QTest::newRow("negative unknown type")
        << ErrorInfo(static_cast<Vorn::ErrorType>(-1), 0)
        << ErrorInfo(static_cast<Vorn::ErrorType>(-1), 0) << false;
}

void TestErrorInfo::comparesByKnownTypeAndCode()
{
    QFETCH(ErrorInfo, left);
    QFETCH(ErrorInfo, right);
    QFETCH(bool, equal);
    QCOMPARE(left == right, equal);
    // Inequality must be the exact opposite, so for an unknown type != is true even between
    // identical pairs.
    QCOMPARE(left != right, !equal);
    QCOMPARE(right == left, equal);
    const ErrorInfo copy = left;
    // A copy equals its source for types 0 to 2 and for no others: the rows with type 5 and type
    // -1 expect false here.
    QCOMPARE(copy == left, left.type() >= 0 && left.type() <= 2);
}

// A known type is written as two big-endian 32-bit integers, type then code. An unknown type is
// written alone, in four bytes.
void TestErrorInfo::writesCodeOnlyForKnownTypes_data()
{
    QTest::addColumn<ErrorInfo>("errorInfo");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("connection error 7")
        << ErrorInfo(Vorn::ConnectionErrorType, 7) << QByteArray::fromHex("0000000200000007");
    QTest::newRow("default") << ErrorInfo() << QByteArray::fromHex("00000000ffffffff");
    // 300 is 1 * 256 + 44, hence 0000012c. A code above 255 makes the byte order visible.
    QTest::newRow("ssl error") << ErrorInfo(Vorn::SslErrorType, 300)
                               << QByteArray::fromHex("000000010000012c");
    // The code 7 does not appear in the bytes. The reader skips the code for such a type as well,
    // so both sides agree on the length.
    QTest::newRow("unknown type 5")
        << ErrorInfo(static_cast<Vorn::ErrorType>(5), 7) << QByteArray::fromHex("00000005");
    QTest::newRow("unknown negative type")
        << ErrorInfo(static_cast<Vorn::ErrorType>(-2), 7) << QByteArray::fromHex("fffffffe");
}

void TestErrorInfo::writesCodeOnlyForKnownTypes()
{
    QFETCH(ErrorInfo, errorInfo);
    QFETCH(QByteArray, bytes);
    bool status = false;
    QCOMPARE(write(errorInfo, &status).toHex(), bytes.toHex());
    // Leaving out the code of an unknown type is not an error, so the stream stays usable.
    QVERIFY(status);
}

// Covers what the target holds after a read, whether the read succeeded and how many bytes it left
// in the device.
void TestErrorInfo::readsCodeOnlyForKnownTypes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ErrorInfo>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("status");
    QTest::addColumn<qint64>("left");

    // The target starts with code 42, which none of the byte rows contains, so a 42 afterwards
    // means the code was left untouched.
    const ErrorInfo before(Vorn::SslErrorType, 42);
    QTest::newRow("connection error 7")
        << QByteArray::fromHex("0000000200000007") << before << 2 << 7 << true << qint64(0);
    QTest::newRow("unknown type keeps code")
        << QByteArray::fromHex("00000005") << before << 5 << 42 << true << qint64(0);
    // The four bytes after an unknown type are not taken for its code. They stay in the device for
    // whatever is read next.
    QTest::newRow("unknown type leaves the rest")
        << QByteArray::fromHex("0000000500000007") << before << 5 << 42 << true << qint64(4);
    // When the type cannot be read, both fields become 0; the old 1 and 42 do not survive.
    QTest::newRow("nothing to read") << QByteArray() << before << 0 << 0 << false << qint64(0);
    // Three bytes are too few for a 32-bit integer, and the failed read leaves all three
    // unconsumed.
    QTest::newRow("short type") << QByteArray::fromHex("000000") << before << 0 << 0 << false
                                << qint64(3);
    // A type that was read in full is kept when the code is missing, and the code becomes 0
    // instead of staying 42.
    QTest::newRow("type without code")
        << QByteArray::fromHex("00000002") << before << 2 << 0 << false << qint64(0);
    // Seven bytes are four for the type and three of the code. The type is consumed and the three
    // remain.
    QTest::newRow("short code") << QByteArray::fromHex("00000001000000") << before << 1 << 0
                                << false << qint64(3);
}

void TestErrorInfo::readsCodeOnlyForKnownTypes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(ErrorInfo, before);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(bool, status);
    QFETCH(qint64, left);

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Vorn::DataStream stream(&buffer);
    ErrorInfo errorInfo = before;
    stream >> errorInfo;
    // Type and code are checked together so that a failure message shows the whole pair that was
    // read.
    QVERIFY2(int(errorInfo.type()) == type && errorInfo.error() == code,
             qPrintable(QStringLiteral("read %1").arg(describe(errorInfo))));
    QCOMPARE(stream.status(), status);
    QCOMPARE(buffer.bytesAvailable(), left);
}

// Inside a QVariant the type is identified by its name, because Qt hands out ids of custom types
// at run time and they can differ between two processes.
void TestErrorInfo::travelsInsideVariantByName()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    Vorn::DataStream stream(&buffer);
    stream << QVariant::fromValue(Vorn::makeErrorInfo(Vorn::PeerNotRespondingError));
    QVERIFY(stream.status());
    // The 0f just before the name is 15, the length of "Vorn::ErrorInfo" without a terminating
    // null. The value follows in its usual form: type 2, then 1d, which is 29.
    QCOMPARE(bytes.toHex(),
             QByteArray("ffffffff0100000000000000000f") + QByteArray("Vorn::ErrorInfo").toHex()
                 + QByteArray("000000020000001d"));

    // Writing left the position at the end of the buffer, and the same stream now reads from it,
    // so it must be rewound first.
    buffer.seek(0);
    QVariant read;
    stream >> read;
    QVERIFY(stream.status());
    // The type is checked first because value() gives a default ErrorInfo when the variant holds
    // something that cannot be converted, which would make the failure harder to understand.
    QCOMPARE(read.userType(), Vorn::errorInfoTypeId());
    QVERIFY(read.value<ErrorInfo>() == Vorn::makeErrorInfo(Vorn::PeerNotRespondingError));
}

QTEST_GUILESS_MAIN(TestErrorInfo)
#include "tst_errorinfo.moc"
