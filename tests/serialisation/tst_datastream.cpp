/*
 * Pins the wire format of DataStream in both directions, as well as its behaviour on short,
 * malformed and oversized input. The format tests are data driven: a _data slot supplies rows
 * holding a QVariant and the expected bytes, and the test slot unpacks the variant to its static
 * type and hands it to verifyWireBytes, which writes, compares and reads back. The failure tests
 * feed hand-written bytes to a reader and check the status, the value left in the target and, in
 * several of them, how far the device moved. Targets mostly start with a recognisable old value,
 * so that a reader which leaves them untouched is noticed. Streams are built per test or per row,
 * so no status carries over from one to the next.
 */
#include "DataStream.h"
#include "DataStreamTestSupport.h"
#include "Types.h"

#include <QBuffer>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

// Lets a QTimeZone travel in a QVariant row and gives it an id for qMetaTypeId. It has to stand at
// global scope and before the first use of either.
Q_DECLARE_METATYPE(QTimeZone)

using Vorn::DataStream;
using namespace DataStreamTest;

namespace {

// A sequential device that claims to hold far more bytes than any reader may allocate for, and
// counts what is actually taken from it.
class BottomlessDevice : public QIODevice
{
public:
    BottomlessDevice(const QByteArray& prefix)
        : m_prefix(prefix)
    {
        // Unbuffered matters for the count: with buffering, QIODevice reads ahead in large blocks,
        // and consumed() would then report those blocks instead of what the stream asked for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // A sequential device has no meaningful size or seek position, so bytesAvailable() is what
    // tells a reader how much there is.
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // 2^62 is larger than the lengths under test that do not overflow, yet leaves room below
        // the qint64 maximum of 2^63 - 1 for the base class's own count to be added.
        return (qint64(1) << 62) + QIODevice::bytesAvailable();
    }
    qint64 consumed() const { return m_consumed; }

protected:
    // Fills the whole request, first from the prefix and then with zeros without end, so a read
    // from this device never comes up short. The position carries over between calls because
    // m_consumed serves as both index and counter.
    qint64 readData(char* data, qint64 length) override
    {
        for (qint64 i = 0; i < length; ++i, ++m_consumed)
            data[i] = m_consumed < m_prefix.size() ? m_prefix.at(int(m_consumed)) : '\0';
        return length;
    }
    // The pure virtual has to be implemented; -1 is QIODevice's answer for a failed write.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_prefix;
    qint64 m_consumed = 0;
};

// Fallback for types whose operator== tells apart all that the wire does. The plain overloads
// below win over it on an exact match. They must be declared before verifyWireBytes: a later one
// for a Qt type would not be found from there, and this template would silently be used instead.
template<typename T> bool sameValue(const T& left, const T& right)
{
    return left == right;
}

// Widening to float is exact, so two different half-precision values cannot become equal here.
bool sameValue(const qfloat16& left, const qfloat16& right)
{
    return float(left) == float(right);
}

// Qt's == treats a null string and an empty one as equal, while the wire keeps them apart (all
// ones against zero), so nullness is compared separately.
bool sameValue(const QString& left, const QString& right)
{
    return left == right && left.isNull() == right.isNull();
}

bool sameValue(const QByteArray& left, const QByteArray& right)
{
    return left == right && left.isNull() == right.isNull();
}

// A null bit array and one of 0 bits both have size 0; the isNull check keeps a mix-up between the
// two from passing.
bool sameValue(const QBitArray& left, const QBitArray& right)
{
    return left == right && left.isNull() == right.isNull();
}

// QDateTime's == compares the instant alone: 12:00 UTC equals 13:00 at +01:00. Spec, offset and
// zone are checked as well, since a reader that loses them would otherwise pass.
bool sameValue(const QDateTime& left, const QDateTime& right)
{
    return left == right && left.timeSpec() == right.timeSpec()
        && left.offsetFromUtc() == right.offsetFromUtc() && left.timeZone() == right.timeZone();
}

// Writes the value, compares the bytes, then reads them back and expects the value and an
// exhausted device.
template<typename T> void verifyWireBytes(const T& value, const QByteArray& expected)
{
    // Compared as spaced hex so that a mismatch prints readable bytes. On failure QCOMPARE returns
    // from this helper but not from its caller, which is why callers make it their last step.
    QCOMPARE(writtenBytes(value).toHex(' '), expected.toHex(' '));
    QBuffer buffer;
    buffer.setData(expected);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    // Value-initialised, so scalars start at zero and not at an indeterminate value.
    T read {};
    stream >> read;
    QVERIFY2(stream.status(), "reading the written bytes failed");
    QVERIFY2(sameValue(read, value), "the value read back differs from the value written");
    // Catches a reader that yields the right value but stops early, which would shift whatever
    // follows it in a longer stream.
    QCOMPARE(buffer.bytesAvailable(), qint64(0));
}

// The character at index i becomes bit i, so the text reads from the lowest bit upwards. '1' sets
// the bit and any other character clears it: "1000000011" sets bits 0, 8 and 9.
QBitArray bitsFromString(const char* text)
{
    const int size = int(qstrlen(text));
    QBitArray bits(size);
    for (int i = 0; i < size; ++i)
        bits.setBit(i, text[i] == '1');
    return bits;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot named like a test plus _data
// fills the table for that test, which is then called once per row; initTestCase runs ahead of
// them all.
class tst_DataStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void writesScalarsBigEndian_data();
    void writesScalarsBigEndian();
    void writesLengthPrefixedValues_data();
    void writesLengthPrefixedValues();
    void writesOtherValueTypes_data();
    void writesOtherValueTypes();
    void writesCustomTimeZoneWithItsDetails();
    void readsEmptyStandardStringsFromZeroOrNullLength_data();
    void readsEmptyStandardStringsFromZeroOrNullLength();
    void readsNullAndOutOfRangeDatesAsNull();
    void readsTimeZoneIdsItDoesNotKnowAsInvalid();

    void leavesFailureValuesAndPositionsAfterShortReads_data();
    void leavesFailureValuesAndPositionsAfterShortReads();
    void failsBitArraysWhoseCountTheBytesDoNotCover_data();
    void failsBitArraysWhoseCountTheBytesDoNotCover();
    void rejectsHostileLengthsBeforeAllocating_data();
    void rejectsHostileLengthsBeforeAllocating();
    void ignoresLocaleNumbersItDoesNotKnow();
    void keepsStatusFalseUntilReset();
    void failsLengthPrefixedValuesWithoutDevice();
    void failsLengthPrefixedWritesWithoutDevice_data();
    void failsLengthPrefixedWritesWithoutDevice();
    void rawDataCallsFollowTheirRules();
    void readsRecurringByteArraysAsIndependentValues();
};

// Runs before any data function, so a DataStream has already been constructed once in this process
// when the first QVariant row is built.
void tst_DataStream::initTestCase()
{
    DataStream stream(nullptr);
    Q_UNUSED(stream)
}

// The explicit fromValue types matter: the variant's type id later picks the operator under test,
// and a plain literal such as -2 would arrive as int.
void tst_DataStream::writesScalarsBigEndian_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("signed char") << QVariant::fromValue<signed char>(-2) << hex("fe");
    QTest::newRow("char") << QVariant::fromValue<char>('A') << hex("41");
    QTest::newRow("unsigned char") << QVariant::fromValue<uchar>(200) << hex("c8");
    QTest::newRow("bool true") << QVariant(true) << hex("01");
    QTest::newRow("bool false") << QVariant(false) << hex("00");
    QTest::newRow("short") << QVariant::fromValue<short>(-2) << hex("fffe");
    QTest::newRow("unsigned short") << QVariant::fromValue<ushort>(0x1234) << hex("1234");
    QTest::newRow("QChar") << QVariant(QChar(0x20AC)) << hex("20ac");
    QTest::newRow("int") << QVariant(-2) << hex("fffffffe");
    QTest::newRow("unsigned int") << QVariant(0x01020304u) << hex("01020304");
    // long takes eight bytes on the wire, whatever its size on the platform, so -3 appears
    // sign-extended to 64 bits.
    QTest::newRow("long") << QVariant::fromValue<long>(-3) << hex("ffffffff fffffffd");
    QTest::newRow("unsigned long") << QVariant::fromValue<ulong>(7) << hex("00000000 00000007");
    // Two's complement by hand: inverting 01 02 03 04 05 06 07 08 gives fe fd fc fb fa f9 f8 f7,
    // and adding one turns the last byte into f8. The bytes nearly all differ, so a wrong order
    // shows.
    QTest::newRow("long long") << QVariant(Q_INT64_C(-0x0102030405060708))
                               << hex("fefdfcfb faf9f8f8");
    QTest::newRow("unsigned long long")
        << QVariant(Q_UINT64_C(0x0102030405060708)) << hex("01020304 05060708");
    // 1.5 has sign 0, biased exponent 3ff and the top fraction bit set, which gives 3ff8 followed
    // by zeros.
    QTest::newRow("double") << QVariant(1.5) << hex("3ff80000 00000000");
    QTest::newRow("largest double")
        << QVariant(std::numeric_limits<double>::max()) << hex("7fefffff ffffffff");
    // -0.0 == 0.0 holds, so the sign is proved by the byte comparison and not by reading the value
    // back.
    QTest::newRow("negative zero double") << QVariant(-0.0) << hex("80000000 00000000");
    // The float is widened to double: exponent 47e stands for 2^127, and the 23 one-bits of the
    // float's fraction are followed by 29 zero bits.
    QTest::newRow("largest float")
        << QVariant(std::numeric_limits<float>::max()) << hex("47efffff e0000000");
    QTest::newRow("float as eight bytes") << QVariant(1.5f) << hex("3ff80000 00000000");
    QTest::newRow("qfloat16 as eight bytes")
        << QVariant::fromValue(qfloat16(-2.0f)) << hex("c0000000 00000000");
}

void tst_DataStream::writesScalarsBigEndian()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, bytes);
    // verifyWireBytes deduces its type from the argument, so each case has to extract the exact
    // C++ type. A conversion to a wider one would test another operator.
    switch (value.userType()) {
    case QMetaType::SChar:
        return verifyWireBytes(value.value<signed char>(), bytes);
    case QMetaType::Char:
        return verifyWireBytes(value.value<char>(), bytes);
    case QMetaType::UChar:
        return verifyWireBytes(value.value<uchar>(), bytes);
    case QMetaType::Bool:
        return verifyWireBytes(value.toBool(), bytes);
    case QMetaType::Short:
        return verifyWireBytes(value.value<short>(), bytes);
    case QMetaType::UShort:
        return verifyWireBytes(value.value<ushort>(), bytes);
    case QMetaType::QChar:
        return verifyWireBytes(value.toChar(), bytes);
    case QMetaType::Int:
        return verifyWireBytes(value.toInt(), bytes);
    case QMetaType::UInt:
        return verifyWireBytes(value.toUInt(), bytes);
    case QMetaType::Long:
        return verifyWireBytes(value.value<long>(), bytes);
    case QMetaType::ULong:
        return verifyWireBytes(value.value<ulong>(), bytes);
    case QMetaType::LongLong:
        return verifyWireBytes(value.toLongLong(), bytes);
    case QMetaType::ULongLong:
        return verifyWireBytes(value.toULongLong(), bytes);
    case QMetaType::Double:
        return verifyWireBytes(value.toDouble(), bytes);
    case QMetaType::Float:
        return verifyWireBytes(value.toFloat(), bytes);
    default:
        // qfloat16 is recognised by its qMetaTypeId. The check also makes a row whose type has no
        // case above fail here, instead of being converted to qfloat16 without a word.
        QCOMPARE(value.userType(), qMetaTypeId<qfloat16>());
        return verifyWireBytes(value.value<qfloat16>(), bytes);
    }
}

void tst_DataStream::writesLengthPrefixedValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("bytes");

    // The length is a 64-bit number, and all ones marks null. This row and the next differ in
    // nothing but that mark.
    QTest::newRow("null QByteArray") << QVariant(QByteArray()) << hex("ffffffff ffffffff");
    QTest::newRow("empty QByteArray") << QVariant(QByteArray("")) << hex("00000000 00000000");
    QTest::newRow("QByteArray") << QVariant(QByteArray("ab")) << hex("00000000 00000002 6162");
    QTest::newRow("null QString") << QVariant(QString()) << hex("ffffffff ffffffff");
    QTest::newRow("empty QString") << QVariant(QString("")) << hex("00000000 00000000");
    // The length counts UTF-16 units, not bytes: 2 for "ab", followed by four bytes of text.
    QTest::newRow("QString") << QVariant(QString("ab")) << hex("00000000 00000002 0061 0062");
    // 3000 is 0xbb8, and the text takes 6000 bytes. The expected bytes are made by swapping each
    // of 3000 zero bytes for 26 3a. As the two halves of the character differ, a block left
    // unswapped would be noticed.
    QTest::newRow("QString beyond one write block") << QVariant(QString(3000, QChar(0x263A)))
                                                    << hex("00000000 00000bb8")
            + QByteArray(3000, '\0').replace(QByteArray(1, '\0'), hex("263a"));
    // A standard string has no null state, yet an empty one is written with the null mark and not
    // with length zero, unlike an empty QString.
    QTest::newRow("empty std::string")
        << QVariant::fromValue(std::string()) << hex("ffffffff ffffffff");
    QTest::newRow("std::string") << QVariant::fromValue(std::string("ab"))
                                 << hex("00000000 00000002 6162");
    QTest::newRow("empty std::u16string")
        << QVariant::fromValue(std::u16string()) << hex("ffffffff ffffffff");
    QTest::newRow("std::u16string")
        << QVariant::fromValue(std::u16string(u"a\u20ac")) << hex("00000000 00000002 0061 20ac");
    QTest::newRow("empty std::u32string")
        << QVariant::fromValue(std::u32string()) << hex("ffffffff ffffffff");
    // Here the length counts 32-bit units, so the character beyond U+FFFF counts once and takes
    // four bytes, with no surrogate pair.
    QTest::newRow("std::u32string") << QVariant::fromValue(std::u32string(U"a\U0001F600"))
                                    << hex("00000000 00000002 00000061 0001f600");
    // The count comes first, then each element in the QString format. The second element is
    // nothing but the null mark.
    QTest::newRow("QStringList keeps null elements")
        << QVariant(QStringList { "a", QString() })
        << hex("00000000 00000002 00000000 00000001 0061 ffffffff ffffffff");
    // The list's own null state does not exist, so an empty list is a plain zero count.
    QTest::newRow("empty QStringList") << QVariant(QStringList()) << hex("00000000 00000000");
    QTest::newRow("null QBitArray") << QVariant(QBitArray()) << hex("ffffffff ffffffff");
    QTest::newRow("0-bit QBitArray") << QVariant(QBitArray(0)) << hex("00000000 00000000");
    // Two numbers precede the data: the count of bits (10) and the length of the packed bytes (2).
    // Bit 0 is the lowest bit of the first byte, giving 01; bits 8 and 9 are the lowest two of the
    // second, giving 03. The null and 0-bit rows above stop after the first number.
    QTest::newRow("10-bit QBitArray") << QVariant(bitsFromString("1000000011"))
                                      << hex("00000000 0000000a 00000000 00000002 01 03");
}

// An if chain because the ids of the standard strings come from qMetaTypeId, next to the built-in
// ids. The final QCOMPARE guards against a row of an unhandled type.
void tst_DataStream::writesLengthPrefixedValues()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, bytes);
    const int type = value.userType();
    if (type == QMetaType::QByteArray)
        return verifyWireBytes(value.toByteArray(), bytes);
    if (type == QMetaType::QString)
        return verifyWireBytes(value.toString(), bytes);
    if (type == QMetaType::QStringList)
        return verifyWireBytes(value.toStringList(), bytes);
    if (type == QMetaType::QBitArray)
        return verifyWireBytes(value.toBitArray(), bytes);
    if (type == qMetaTypeId<std::string>())
        return verifyWireBytes(value.value<std::string>(), bytes);
    if (type == qMetaTypeId<std::u16string>())
        return verifyWireBytes(value.value<std::u16string>(), bytes);
    QCOMPARE(type, qMetaTypeId<std::u32string>());
    verifyWireBytes(value.value<std::u32string>(), bytes);
}

void tst_DataStream::writesOtherValueTypes_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray leapDay = hex("00000000 00258b50"); // Julian day 2460496
    const QByteArray noon = hex("0293 2e00"); // 43200000 ms
    QTest::newRow("QDate") << QVariant(QDate(2024, 7, 4)) << leapDay;
    // A null date is written as Julian day 0, which means that the real day 0 cannot be told from
    // it.
    QTest::newRow("null QDate") << QVariant(QDate()) << hex("00000000 00000000");
    QTest::newRow("QTime") << QVariant(QTime(12, 0)) << noon;
    // 86399999 ms, the largest time a day holds; one more is 05265c00, which the reader treats as
    // invalid.
    QTest::newRow("last millisecond of the day")
        << QVariant(QTime(23, 59, 59, 999)) << hex("05265bff");
    // Midnight is a valid time with value 0, so an invalid time needs a mark outside the range: -1
    // as four bytes.
    QTest::newRow("invalid QTime") << QVariant(QTime()) << hex("ffffffff");
    // A date-time is the date, the time and one byte for the spec: 0 local, 1 UTC, 2 offset, 3
    // zone. The last two are followed by more data.
    QTest::newRow("UTC QDateTime") << QVariant(QDateTime(QDate(2024, 7, 4), QTime(12, 0), Qt::UTC))
                                   << leapDay + noon + hex("01");
    QTest::newRow("local QDateTime")
        << QVariant(QDateTime(QDate(2024, 7, 4), QTime(12, 0), Qt::LocalTime))
        << leapDay + noon + hex("00");
    // The offset follows as a signed 32-bit number of seconds: -3600 is fffff1f0.
    QTest::newRow("QDateTime with offset")
        << QVariant(QDateTime(QDate(2024, 7, 4), QTime(12, 0), Qt::OffsetFromUTC, -3600))
        << leapDay + noon + hex("02 fffff1f0");
    // After spec 3 comes the zone: its id as a byte array of 13 bytes, then a flag byte. 00 means
    // that the id alone describes the zone.
    QTest::newRow("QDateTime in a system zone")
        << QVariant(QDateTime(QDate(2024, 7, 4), QTime(12, 0), QTimeZone("Europe/Berlin")))
        << leapDay + noon + hex("03 00000000 0000000d") + "Europe/Berlin" + hex("00");
    // An invalid zone is just the null mark in place of the id; no flag byte follows.
    QTest::newRow("invalid QTimeZone")
        << QVariant::fromValue(QTimeZone()) << hex("ffffffff ffffffff");
    // Language, script and country as 16-bit numbers of Qt's enums: 42, 7 and 82.
    QTest::newRow("QLocale") << QVariant(
        QLocale(QLocale::German, QLocale::LatinScript, QLocale::Germany))
                             << hex("002a 0007 0052");
    // The space is sent as %20, so the length is 24 (0x18) and not the 22 characters of the source
    // text.
    QTest::newRow("QUrl fully encoded") << QVariant(QUrl("http://example.com/a b"))
                                        << hex("00000000 00000018") + "http://example.com/a%20b";
    QTest::newRow("QUuid with braces")
        << QVariant(QUuid("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"))
        << hex("00000000 00000026") + "{67c8770b-44f1-410a-ab9a-f9b5446f13ee}";
    // The pattern goes out as a QString, followed by the options as a 32-bit number;
    // CaseInsensitiveOption is 1.
    QTest::newRow("QRegularExpression")
        << QVariant(QRegularExpression("a+", QRegularExpression::CaseInsensitiveOption))
        << hex("00000000 00000002 0061 002b 00000001");
}

void tst_DataStream::writesOtherValueTypes()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, bytes);
    switch (value.userType()) {
    case QMetaType::QDate:
        return verifyWireBytes(value.toDate(), bytes);
    case QMetaType::QTime:
        return verifyWireBytes(value.toTime(), bytes);
    case QMetaType::QDateTime:
        return verifyWireBytes(value.toDateTime(), bytes);
    case QMetaType::QLocale:
        return verifyWireBytes(value.toLocale(), bytes);
    case QMetaType::QUrl:
        return verifyWireBytes(value.toUrl(), bytes);
    case QMetaType::QUuid:
        return verifyWireBytes(value.toUuid(), bytes);
    case QMetaType::QRegularExpression:
        return verifyWireBytes(value.toRegularExpression(), bytes);
    default:
        // QTimeZone's id comes from the Q_DECLARE_METATYPE above and is not a QMetaType
        // enumerator, so it is handled outside the case labels.
        QCOMPARE(value.userType(), qMetaTypeId<QTimeZone>());
        return verifyWireBytes(value.value<QTimeZone>(), bytes);
    }
}

void tst_DataStream::writesCustomTimeZoneWithItsDetails()
{
    const QTimeZone custom("Vorn/Test", 5400, "Vorn Test Time", "VTT", QLocale::Norway,
                           "a comment");
    // Qt gives an invalid zone when the id of a custom zone is already a system id, so this
    // confirms that the chosen id is free.
    QVERIFY(custom.isValid());
    const QByteArray bytes = writtenBytes(custom);

    // Layout of a custom zone: id, flag 01, offset (5400 is 0x1518), long name, abbreviation,
    // comment, country (161 is 0xa1). The long name is asked of Qt with the default locale, as it
    // might not equal the name given to the constructor.
    const QByteArray expected = hex("00000000 00000009") + "Vorn/Test" + hex("01 00001518")
        + writtenBytes(custom.displayName(QTimeZone::StandardTime, QTimeZone::LongName, QLocale()))
        + writtenBytes(QString("VTT")) + writtenBytes(QString("a comment")) + hex("00a1");
    QCOMPARE(bytes.toHex(' '), expected.toHex(' '));

    QTimeZone read;
    QVERIFY(readInto(bytes, read).status);
    QCOMPARE(read.id(), QByteArray("Vorn/Test"));
    // A custom zone has one fixed offset, so the current time serves as well as any other.
    QCOMPARE(read.offsetFromUtc(QDateTime::currentDateTimeUtc()), 5400);
    QCOMPARE(read.abbreviation(QDateTime::currentDateTimeUtc()), QString("VTT"));
    QCOMPARE(read.comment(), QString("a comment"));
    QCOMPARE(read.country(), QLocale::Norway);

    // Sent as custom, but the reading side knows the id: its own system zone wins.
    const QByteArray knownId = hex("00000000 0000000d") + "Europe/Berlin" + hex("01 00001518")
        + writtenBytes(QString("x")) + writtenBytes(QString("X")) + writtenBytes(QString())
        + hex("0000");
    // The details sent along (offset 5400, names x and X) differ from the real zone, so equality
    // with the system zone shows that they were not used.
    QVERIFY(readInto(knownId, read).status);
    QCOMPARE(read, QTimeZone("Europe/Berlin"));
}

void tst_DataStream::readsEmptyStandardStringsFromZeroOrNullLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zero length") << hex("00000000 00000000");
    QTest::newRow("all ones") << hex("ffffffff ffffffff");
}

// The length has eight bytes for all three string types, so one row serves them all. Each target
// starts with text, which the reader has to clear and not merely leave alone.
void tst_DataStream::readsEmptyStandardStringsFromZeroOrNullLength()
{
    QFETCH(QByteArray, bytes);
    std::string text = "stale";
    std::u16string text16 = u"stale";
    std::u32string text32 = U"stale";
    QVERIFY(readInto(bytes, text).status);
    QVERIFY(readInto(bytes, text16).status);
    QVERIFY(readInto(bytes, text32).status);
    QVERIFY(text.empty());
    QVERIFY(text16.empty());
    QVERIFY(text32.empty());
}

void tst_DataStream::readsNullAndOutOfRangeDatesAsNull()
{
    const QDate dayZero = QDate::fromJulianDay(0);
    QVERIFY(dayZero.isValid());
    // Day 0 is valid in Qt but shares its bytes with the null date, so it does not survive a round
    // trip.
    QCOMPARE(writtenBytes(dayZero), hex("00000000 00000000"));
    // 784354017364 is the last day a QDate can hold. With one more, fromJulianDay already returns
    // a null date, hence the zeros on the next line.
    QCOMPARE(writtenBytes(QDate::fromJulianDay(784354017364LL)), hex("000000b6 9f248054"));
    QCOMPARE(writtenBytes(QDate::fromJulianDay(784354017365LL)), hex("00000000 00000000"));

    QDate read(2000, 1, 1);
    QVERIFY(readInto(hex("00000000 00000000"), read).status);
    QVERIFY(read.isNull());
    // Made valid again so that the null checked below must come from the second read. A day out of
    // range gives a null date but leaves the status true: the bytes were all there.
    read = QDate(2000, 1, 1);
    QVERIFY(readInto(hex("000000b6 9f248055"), read).status);
    QVERIFY(read.isNull());
    QVERIFY(readInto(hex("ffffff49 611006e0"), read).status); // one below the first day
    QVERIFY(read.isNull());
}

// The target starts as a valid zone, so the reader must overwrite it. An id unknown to this system
// leaves the status true, as the bytes themselves were complete.
void tst_DataStream::readsTimeZoneIdsItDoesNotKnowAsInvalid()
{
    QTimeZone read("Europe/Berlin");
    const ReadOutcome outcome = readInto(hex("00000000 00000007") + "Nowhere" + hex("00"), read);
    QVERIFY2(outcome.status, "an unknown zone id is no failure");
    QVERIFY(!read.isValid());
}

// The initial value also selects the reader under test. The position shows how much was taken: a
// fixed-size item that is not fully there consumes nothing, while parts read before it stay
// consumed.
void tst_DataStream::leavesFailureValuesAndPositionsAfterShortReads_data()
{
    QTest::addColumn<QVariant>("initial");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("status");
    QTest::addColumn<qint64>("position");

    QTest::newRow("int from three bytes")
        << QVariant(7) << hex("000000") << QVariant(0) << false << qint64(0);
    QTest::newRow("short from one byte") << QVariant::fromValue<short>(7) << hex("00")
                                         << QVariant::fromValue<short>(0) << false << qint64(0);
    // What a failed read leaves depends on the type: int, short and double become zero, whereas
    // bool, QChar and float keep their old value.
    QTest::newRow("bool keeps its value")
        << QVariant(true) << QByteArray() << QVariant(true) << false << qint64(0);
    QTest::newRow("QChar keeps its value")
        << QVariant(QChar('x')) << hex("00") << QVariant(QChar('x')) << false << qint64(0);
    QTest::newRow("double from seven bytes")
        << QVariant(7.5) << hex("3ff80000 000000") << QVariant(0.0) << false << qint64(0);
    QTest::newRow("float keeps its value")
        << QVariant(7.5f) << hex("3ff80000 000000") << QVariant(7.5f) << false << qint64(0);
    // The length itself is complete and consumed, hence position 8; the two bytes present of the
    // five promised stay on the device.
    QTest::newRow("QByteArray shorter than its length")
        << QVariant(QByteArray("old")) << hex("00000000 00000005 6162") << QVariant(QByteArray(""))
        << false << qint64(8);
    QTest::newRow("QByteArray without its length")
        << QVariant(QByteArray("old")) << hex("000000") << QVariant(QByteArray("")) << false
        << qint64(0);
    QTest::newRow("QString shorter than its length")
        << QVariant(QString("old")) << hex("00000000 00000003 0061 0062 00")
        << QVariant(QString("")) << false << qint64(8);
    QTest::newRow("QStringList shorter than its count")
        << QVariant(QStringList { "old" }) << hex("00000000 00000005 0000")
        << QVariant(QStringList()) << false << qint64(8);
    // Position 26 is the count (8), the first element (8 + 2) and the second element's length (8).
    // The first element was read in full, but the list comes back empty and not half filled.
    QTest::newRow("QStringList with a short element")
        << QVariant(QStringList { "old" })
        << hex("00000000 00000002 00000000 00000001 0061 00000000 00000004 0061")
        << QVariant(QStringList()) << false << qint64(26);
    QTest::newRow("QDate from four bytes") << QVariant(QDate(2000, 1, 1)) << hex("00000000")
                                           << QVariant(QDate()) << false << qint64(0);
    // 05265c00 is 86400000 ms, one past the last valid time. The value is invalid, but nothing was
    // missing, so the status remains true.
    QTest::newRow("QTime of a whole day is invalid")
        << QVariant(QTime(1, 0)) << hex("05265c00") << QVariant(QTime()) << true << qint64(4);
    // Spec 7 is none of the known ones. Date, time and spec are consumed (8 + 4 + 1 = 13) and the
    // result is null without a failure; the next row differs in that data is truly missing.
    QTest::newRow("QDateTime with an unknown spec")
        << QVariant(QDateTime::currentDateTime()) << hex("00000000 00258b50 02932e00 07")
        << QVariant(QDateTime()) << true << qint64(13);
    QTest::newRow("QDateTime without its offset")
        << QVariant(QDateTime::currentDateTime()) << hex("00000000 00258b50 02932e00 02 0000")
        << QVariant(QDateTime()) << false << qint64(13);
    // Language and script are read, two bytes each; the country has one byte of its two, so the
    // position stays at 4.
    QTest::newRow("QLocale from five bytes")
        << QVariant(QLocale(QLocale::German)) << hex("002a 0007 00") << QVariant(QLocale()) << false
        << qint64(4);
    QTest::newRow("QUrl shorter than its length")
        << QVariant(QUrl("http://a")) << hex("00000000 00000009 68") << QVariant(QUrl()) << false
        << qint64(8);
    QTest::newRow("QUuid shorter than its length")
        << QVariant(QUuid::createUuid()) << hex("00000000 00000026 7b") << QVariant(QUuid())
        << false << qint64(8);
}

void tst_DataStream::leavesFailureValuesAndPositionsAfterShortReads()
{
    QFETCH(QVariant, initial);
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, expected);
    QFETCH(bool, status);
    QFETCH(qint64, position);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    QVariant read = initial;
    // Comparing two variants uses QString's and QByteArray's ==, for which null equals empty. The
    // flag records the difference before the value goes into the variant.
    bool nullWhereExpectedEmpty = false;
    // Each case reads into a local of the exact type, so that the type's own operator>> runs, and
    // then wraps the result for the common comparison below.
    switch (initial.userType()) {
    case QMetaType::Int: {
        int value = initial.toInt();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::Short: {
        short value = initial.value<short>();
        stream >> value;
        read = QVariant::fromValue(value);
        break;
    }
    case QMetaType::Bool: {
        bool value = initial.toBool();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::QChar: {
        QChar value = initial.toChar();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::Double: {
        double value = initial.toDouble();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::Float: {
        float value = initial.toFloat();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::QByteArray: {
        QByteArray value = initial.toByteArray();
        stream >> value;
        nullWhereExpectedEmpty = value.isNull();
        read = value;
        break;
    }
    case QMetaType::QString: {
        QString value = initial.toString();
        stream >> value;
        nullWhereExpectedEmpty = value.isNull();
        read = value;
        break;
    }
    case QMetaType::QStringList: {
        QStringList value = initial.toStringList();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::QDate: {
        QDate value = initial.toDate();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::QTime: {
        QTime value = initial.toTime();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::QDateTime: {
        QDateTime value = initial.toDateTime();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::QLocale: {
        QLocale value = initial.toLocale();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::QUrl: {
        QUrl value = initial.toUrl();
        stream >> value;
        read = value;
        break;
    }
    case QMetaType::QUuid: {
        QUuid value = initial.toUuid();
        stream >> value;
        read = value;
        break;
    }
    default:
        QFAIL("no reader for this row's type");
    }
    QCOMPARE(stream.status(), status);
    QCOMPARE(read, expected);
    QVERIFY2(!nullWhereExpectedEmpty, "the target was left null instead of empty");
    QCOMPARE(buffer.pos(), position);
}

// A size of -1 stands for a failed read that must give a null array.
void tst_DataStream::failsBitArraysWhoseCountTheBytesDoNotCover_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("status");
    QTest::addColumn<int>("size");

    QTest::newRow("count covered") << hex("00000000 00000009 00000000 00000002 ff01") << true << 9;
    // 17 bits need three bytes, but two are sent.
    QTest::newRow("count beyond the bytes")
        << hex("00000000 00000011 00000000 00000002 ffff") << false << -1;
    // 2^32 bits is beyond an int. Cut down to 32 bits it would be 0, which the two bytes would
    // seem to cover.
    QTest::newRow("count beyond any bit array")
        << hex("00000001 00000000 00000000 00000002 ffff") << false << -1;
    QTest::newRow("count without bytes") << hex("00000000 00000008") << false << -1;
    QTest::newRow("null byte array after a count")
        << hex("00000000 00000008 ffffffff ffffffff") << false << -1;
    QTest::newRow("bytes shorter than their length")
        << hex("00000000 00000008 00000000 00000004 ff") << false << -1;
}

void tst_DataStream::failsBitArraysWhoseCountTheBytesDoNotCover()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, status);
    QFETCH(int, size);

    QBitArray read(3, true);
    QCOMPARE(readInto(bytes, read).status, status);
    if (size < 0) {
        QVERIFY2(read.isNull(), "a failed read must give a null bit array");
    } else {
        QCOMPARE(read.size(), size);
        // ff supplies bits 0 to 7 and the low bit of 01 supplies bit 8, so all nine bits are set.
        QCOMPARE(read.count(true), 9);
    }
}

// The device claims more bytes than these lengths ask for, so comparing with what is available
// cannot reject them; the target's own limits and the arithmetic must.
void tst_DataStream::rejectsHostileLengthsBeforeAllocating_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("length");

    // 7fffffe7 still fits in a positive int, so a check against the range of int alone would let
    // it through.
    QTest::newRow("QByteArray above its capacity") << "QByteArray" << hex("00000000 7fffffe7");
    QTest::newRow("QByteArray of 2^63") << "QByteArray" << hex("80000000 00000000");
    QTest::newRow("QString above its capacity") << "QString" << hex("00000000 3ffffff4");
    // Two bytes per character: 2 * (2^63 + 1) wraps to 2 in 64 bits, which would look like a tiny,
    // valid read. The u32 row does the same with 4 * (2^62 + 1), which wraps to 4.
    QTest::newRow("QString whose byte count overflows") << "QString" << hex("80000000 00000001");
    QTest::newRow("std::string of 2^40") << "std::string" << hex("00000100 00000000");
    QTest::newRow("std::u16string whose byte count overflows")
        << "std::u16string" << hex("80000000 00000001");
    QTest::newRow("std::u32string whose byte count overflows")
        << "std::u32string" << hex("40000000 00000001");
}

void tst_DataStream::rejectsHostileLengthsBeforeAllocating()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, length);

    BottomlessDevice device(length);
    DataStream stream(&device);
    if (type == "QByteArray") {
        QByteArray value;
        stream >> value;
        QVERIFY(value.isEmpty() && !value.isNull());
    } else if (type == "QString") {
        QString value;
        stream >> value;
        QVERIFY(value.isEmpty() && !value.isNull());
    } else if (type == "std::string") {
        std::string value;
        stream >> value;
        QVERIFY(value.empty());
    } else if (type == "std::u16string") {
        std::u16string value;
        stream >> value;
        QVERIFY(value.empty());
    } else {
        std::u32string value;
        stream >> value;
        QVERIFY(value.empty());
    }
    QVERIFY2(!stream.status(), "a length beyond what the target can hold must fail");
    // The eight bytes of the length and nothing more: the reader gave up before asking for any
    // payload.
    QCOMPARE(device.consumed(), qint64(8));
}

// One number at a time is replaced by ffff, in the order language, script, country. A single
// unknown number discards the whole locale in favour of the default one, and the status stays
// true.
void tst_DataStream::ignoresLocaleNumbersItDoesNotKnow()
{
    QLocale read(QLocale::German);
    const ReadOutcome outcome = readInto(hex("ffff 0007 0052"), read);
    QVERIFY(outcome.status);
    QCOMPARE(read, QLocale());
    QVERIFY(readInto(hex("002a ffff 0052"), read).status);
    QCOMPARE(read, QLocale());
    QVERIFY(readInto(hex("002a 0007 ffff"), read).status);
    QCOMPARE(read, QLocale());
}

void tst_DataStream::keepsStatusFalseUntilReset()
{
    QBuffer buffer;
    buffer.setData(hex("00000001 00000002"));
    buffer.open(QIODevice::ReadWrite);
    DataStream stream(&buffer);

    qint64 tooWide = 5;
    // The first read takes all eight bytes as one number; the second finds none left, sets the
    // status to false and leaves zero.
    stream >> tooWide >> tooWide;
    QVERIFY(!stream.status());
    QCOMPARE(tooWide, qint64(0));

    QCOMPARE(buffer.pos(), qint64(8));
    int value = 5;
    // With the status false, a read still sets the int to its failure value.
    stream >> value;
    QCOMPARE(value, 0);

    // Moved to the end so that a write which got through would enlarge the buffer; the unchanged
    // size of 8 then shows that all three were dropped.
    buffer.seek(buffer.size());
    stream << 7 << QString("lost") << QVariant(1);
    QCOMPARE(buffer.size(), qint64(8));

    // The reset also takes the device back to position 0, so the next int read is the leading
    // 00000001.
    stream.resetStatus();
    QVERIFY(stream.status());
    QCOMPARE(buffer.pos(), qint64(0));
    stream >> value;
    QCOMPARE(value, 1);
}

// Scalars and length-prefixed values differ without a device: writing or reading an int leaves the
// status true and the read gives 0, while a string or byte array fails. The reset in between is
// needed for the second failure to be seen on its own.
void tst_DataStream::failsLengthPrefixedValuesWithoutDevice()
{
    DataStream stream(nullptr);
    stream << 5;
    QVERIFY2(stream.status(), "a scalar without a device is no failure");
    int number = 3;
    stream >> number;
    QCOMPARE(number, 0);
    QVERIFY(stream.status());

    stream << QString("x");
    QVERIFY(!stream.status());
    stream.resetStatus();
    QByteArray bytes = "old";
    stream >> bytes;
    QVERIFY(!stream.status());
    QVERIFY(bytes.isEmpty() && !bytes.isNull());
}

// The empty std::u32string and the null QBitArray have no payload, just a length, and must fail
// all the same.
void tst_DataStream::failsLengthPrefixedWritesWithoutDevice_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("QByteArray") << QVariant(QByteArray("ab"));
    QTest::newRow("QString") << QVariant(QString("ab"));
    QTest::newRow("QStringList") << QVariant(QStringList { "a" });
    QTest::newRow("std::string") << QVariant::fromValue(std::string("ab"));
    QTest::newRow("std::u16string") << QVariant::fromValue(std::u16string(u"ab"));
    QTest::newRow("std::u32string") << QVariant::fromValue(std::u32string(U"ab"));
    QTest::newRow("empty std::u32string") << QVariant::fromValue(std::u32string());
    QTest::newRow("QBitArray") << QVariant(bitsFromString("101"));
    QTest::newRow("null QBitArray") << QVariant(QBitArray());
}

void tst_DataStream::failsLengthPrefixedWritesWithoutDevice()
{
    QFETCH(QVariant, value);
    DataStream stream(nullptr);
    const int type = value.userType();
    if (type == QMetaType::QByteArray)
        stream << value.toByteArray();
    else if (type == QMetaType::QString)
        stream << value.toString();
    else if (type == QMetaType::QStringList)
        stream << value.toStringList();
    else if (type == QMetaType::QBitArray)
        stream << value.toBitArray();
    else if (type == qMetaTypeId<std::string>())
        stream << value.value<std::string>();
    else if (type == qMetaTypeId<std::u16string>())
        stream << value.value<std::u16string>();
    else
        stream << value.value<std::u32string>();
    QVERIFY2(!stream.status(), "a length-prefixed write without a device left the status true");
}

void tst_DataStream::rawDataCallsFollowTheirRules()
{
    QBuffer buffer;
    buffer.setData("abc");
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    char target[4] = {};

    // Bad arguments are answered with -1 and a zero length with 0, none of which counts as a
    // stream failure: the status checked afterwards is still true.
    QCOMPARE(stream.readData(nullptr, 1), qint64(-1));
    QCOMPARE(stream.readData(target, -1), qint64(-1));
    QCOMPARE(stream.readData(target, 0), qint64(0));
    QVERIFY(stream.status());
    // All or nothing: four bytes are asked for and three are there, so the call fails and the
    // position stays at 0.
    QCOMPARE(stream.readData(target, 4), qint64(-1));
    QVERIFY(!stream.status());
    QCOMPARE(buffer.pos(), qint64(0));
    // One byte would be available, but a stream whose status is false refuses to read it.
    QCOMPARE(stream.readData(target, 1), qint64(-1));

    stream.resetStatus();
    QCOMPARE(stream.readData(target, 3), qint64(3));
    // The target has four zeroed bytes and three are read, so the last one ends the text for
    // QByteArray.
    QCOMPARE(QByteArray(target), QByteArray("abc"));

    stream.resetStatus();
    QCOMPARE(stream.writeData("x", 1), qint64(-1));
    QVERIFY2(!stream.status(), "a write to a read-only device must fail");
}

// Short arrays that recur (ids, type names) share storage the stream keeps; each value read must
// still be what was written, and changing one must leave the others and later reads untouched.
void tst_DataStream::readsRecurringByteArraysAsIndependentValues()
{
    QList<QByteArray> written;
    // Twelve rounds of five arrays: two texts and the 65-byte block are the same in each round,
    // the 64-byte block recurs every third round, and the numbers do not recur at all.
    for (int round = 0; round < 12; ++round) {
        written << QByteArray("messenger") << QByteArray::number(round) << QByteArray("object")
                << QByteArray(64, char('a' + round % 3)) << QByteArray(65, 'z');
    }
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        DataStream stream(&buffer);
        for (const QByteArray& value : qAsConst(written))
            stream << value;
        QVERIFY(stream.status());
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    QList<QByteArray> read;
    for (int index = 0; index < written.size(); ++index) {
        QByteArray value("stale");
        stream >> value;
        QVERIFY2(stream.status(), qPrintable(QStringLiteral("read %1 failed").arg(index)));
        QCOMPARE(value, written.at(index));
        // Changes the previous value after the current one has been read. Were its storage shared
        // without a copy on write, the '#' would turn up in a later read of the same text.
        if (!read.isEmpty())
            read.last()[0] = '#';
        read << value;
    }
    QCOMPARE(buffer.bytesAvailable(), qint64(0));
    // The first byte of all but the last value is now '#', so the comparison starts at the second.
    // The last value was never changed and is compared whole.
    for (int index = 0; index + 1 < read.size(); ++index)
        QCOMPARE(read.at(index).mid(1), written.at(index).mid(1));
    QCOMPARE(read.last(), written.last());
}

// Supplies main() with a QCoreApplication, enough for tests without a GUI. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_DataStream)
#include "tst_datastream.moc"
