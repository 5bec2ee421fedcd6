/*
 * Checks byte for byte how a QVariant travels through DataStream, and how reading reacts to input
 * that is cut short, oversized, too deeply nested or of a type that cannot be carried. Helpers
 * build expected bytes as big-endian hex, write a variant into a buffer, and read one back
 * together with the stream's status and the number of bytes left. Most tests compare those two
 * results, since the point at which a failing read stops matters as much as the failure. The
 * custom type used here must be registered in initTestCase before a test streams it. Expected
 * warnings are announced before the call that logs them, or silenced for a whole scope.
 */
#include "DataStream.h"
#include "StreamHelper.h"

#include <QBuffer>
#include <QRect>
#include <QTest>
#include <QtEndian>

#include <limits>

using Vorn::DataStream;

namespace VariantStreamTest {

// Stands for a user-defined type that the stream can carry. It is equality-comparable so that a
// round trip can be checked by value.
struct Point
{
    int x = 0;
    int y = 0;
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

// The payload is the two ints in order, four bytes each, so { 1, -1 } becomes 00000001 ffffffff.
// The reading operator must take them in the same order.
Vorn::DataStream& operator<<(Vorn::DataStream& stream, const Point& point)
{
    return stream << point.x << point.y;
}

Vorn::DataStream& operator>>(Vorn::DataStream& stream, Point& point)
{
    return stream >> point.x >> point.y;
}

// Known to Qt, but without a stream helper.
struct Unstreamable
{
    int value = 0;
};

} // namespace VariantStreamTest

// The macro specialises a Qt template, so it has to stand outside the namespace and ahead of the
// first qMetaTypeId or fromValue for the type.
Q_DECLARE_METATYPE(VariantStreamTest::Point)
Q_DECLARE_METATYPE(VariantStreamTest::Unstreamable)

namespace {

// Spaces group the fields for the reader and are dropped, so "01 00" gives the two bytes 0x01 and
// 0x00.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Returns whatever reached the buffer even when the stream failed, which lets tests check how far
// a refused write got. Pass status to learn whether the bytes are complete.
QByteArray written(const QVariant& value, bool* status = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DataStream stream(&buffer);
    stream << value;
    if (status)
        *status = stream.status();
    return buffer.data();
}

// Reads one variant from the start of bytes. The number left tells how much the read consumed,
// which is how tests prove that a failure came before or after a certain field.
QVariant readVariant(const QByteArray& bytes, bool* status = nullptr, qint64* left = nullptr)
{
    QBuffer buffer;
    // The data must be set before opening, because QBuffer ignores setData while it is open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    // A valid string is put in first, so a read that fails without touching its target shows up as
    // a leftover QString instead of passing for an invalid variant.
    QVariant value = QStringLiteral("stale");
    stream >> value;
    if (status)
        *status = stream.status();
    if (left)
        *left = buffer.bytesAvailable();
    return value;
}

// The prefix is the byte count in eight big-endian bytes: "a" becomes 00000000 00000001 61. A null
// array gets a zero length here, while the stream marks null with an all-ones length, so rows that
// need the marker spell it out.
QByteArray lengthPrefixed(const QByteArray& bytes)
{
    QByteArray length(8, '\0');
    qToBigEndian<quint64>(quint64(bytes.size()), length.data());
    return length + bytes;
}

// Gives any eight-byte big-endian number. Besides container counts it also serves for Julian days
// and the bit count of a QBitArray.
QByteArray count(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<quint64>(value, bytes.data());
    return bytes;
}

// A list nested the given number of levels deep, counting the outermost variant as one.
QVariant nestedList(int depth)
{
    // The innermost level is an empty list, and the loop wraps it depth - 1 times: depth 3 gives
    // [[[]]]. A depth below one still gives a single empty list.
    QVariant value = QVariantList();
    for (int level = 1; level < depth; ++level)
        value = QVariantList { value };
    return value;
}

// Swallows the warnings of deliberately failing reads for the scope's duration.
class QuietWarnings
{
public:
    // The message handler is global to the process, so the previous one is kept and put back at
    // the end of the scope. While this object lives, Qt Test's own handler sees nothing, so
    // ignoreMessage must not be combined with it.
    QuietWarnings() { m_previous = qInstallMessageHandler(&QuietWarnings::handle); }
    ~QuietWarnings() { qInstallMessageHandler(m_previous); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString&) { }
    QtMessageHandler m_previous;
};

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row, so both names must be changed together.
class tst_VariantStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void writesHeaderAndPayload_data();
    void writesHeaderAndPayload();
    void carriesCustomTypesByName();
    void readsNullValuesAsTheirTypesDefault();
    void keepsMultiMapEntryOrder();
    void keepsMultiHashEntryOrder();
    void failsContainerCountsTheBytesCannotHold_data();
    void failsContainerCountsTheBytesCannotHold();
    void failsTypesWithoutPayloadOrHelper();
    void failsTypesUnknownToTheReader();
    void failsTheVariantTypeItself();
    void readsNullValuesOnlyOfTypesItCanWriteBack_data();
    void readsNullValuesOnlyOfTypesItCanWriteBack();
    void ignoresRunTimeIdsSentAsIds();
    void readsBuiltInTypesSentByNameAsSentById_data();
    void readsBuiltInTypesSentByNameAsSentById();
    void logsHostileTypeNamesCutAndEscaped();
    void readsNestingUpToTheDepthLimit_data();
    void readsNestingUpToTheDepthLimit();
    void stopsDeeplyNestedHostileInputAtTheDepthLimit();
    void reportsEveryTypeIdWithGarbagePayload();
    void failsTheWholeListOnAFailedElement();
    void refusesToWriteValuesHoldingNonFiniteReals_data();
    void refusesToWriteValuesHoldingNonFiniteReals();
};

void tst_VariantStream::initTestCase()
{
    // Qt Test calls this before the first test. Without it the stream has no helper for Point, and
    // the rows and tests that carry one would fail.
    Vorn::registerType<VariantStreamTest::Point>();
}

void tst_VariantStream::writesHeaderAndPayload_data()
{
    // Expected bytes start with a header of six: the type id in four big-endian bytes, a valid
    // flag and a null flag. The payload follows, so QVariant(5) is 00000002, 01, 00 and then
    // 00000005.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("bytes");

    // An invalid variant is type id 0 with the valid flag cleared and the null flag set, and has
    // no payload.
    QTest::newRow("invalid") << QVariant() << hex("00000000 00 01");
    QTest::newRow("int") << QVariant(5) << hex("00000002 01 00 00000005");
    // The null flag replaces the payload, which is how a null string stays distinct from an empty
    // one.
    QTest::newRow("null QString") << QVariant(QString()) << hex("0000000a 01 01");
    // The length of a string counts UTF-16 units, not bytes: "a" has length 1 but takes the two
    // bytes 0061.
    QTest::newRow("QString") << QVariant(QString("a"))
                             << hex("0000000a 01 00 00000000 00000001 0061");
    QTest::newRow("bool") << QVariant(true) << hex("00000001 01 00 01");
    QTest::newRow("uint") << QVariant(7u) << hex("00000003 01 00 00000007");
    QTest::newRow("qlonglong") << QVariant(qlonglong(-1))
                               << hex("00000004 01 00 ffffffff ffffffff");
    // A long takes eight bytes in the stream, like qlonglong, and differs from it by the type id
    // alone.
    QTest::newRow("long") << QVariant::fromValue<long>(2)
                          << hex("00000020 01 00 00000000 00000002");
    QTest::newRow("qulonglong") << QVariant(qulonglong(2))
                                << hex("00000005 01 00 00000000 00000002");
    QTest::newRow("ulong") << QVariant::fromValue<ulong>(2)
                           << hex("00000023 01 00 00000000 00000002");
    QTest::newRow("double") << QVariant(1.5) << hex("00000006 01 00 3ff80000 00000000");
    // A float is widened and sent as an eight-byte double, so its payload equals that of the row
    // above.
    QTest::newRow("float") << QVariant(1.5f) << hex("00000026 01 00 3ff80000 00000000");
    QTest::newRow("QChar") << QVariant(QChar('a')) << hex("00000007 01 00 0061");
    QTest::newRow("short") << QVariant::fromValue<short>(-1) << hex("00000021 01 00 ffff");
    QTest::newRow("char") << QVariant::fromValue<char>('a') << hex("00000022 01 00 61");
    QTest::newRow("ushort") << QVariant::fromValue<ushort>(1) << hex("00000024 01 00 0001");
    QTest::newRow("uchar") << QVariant::fromValue<uchar>(1) << hex("00000025 01 00 01");
    QTest::newRow("signed char") << QVariant::fromValue<signed char>(-1)
                                 << hex("00000028 01 00 ff");
    QTest::newRow("QCborSimpleType")
        << QVariant::fromValue(QCborSimpleType(22)) << hex("00000034 01 00 16");
    // A nullptr variant is valid and null at once, so both flags are set and nothing follows.
    QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << hex("00000033 01 01");
    QTest::newRow("QByteArray") << QVariant(QByteArray("a"))
                                << hex("0000000c 01 00") + lengthPrefixed("a");
    QTest::newRow("QStringList") << QVariant(QStringList { "a" })
                                 << hex("0000000b 01 00 00000000 00000001 00000000 00000001 0061");
    // Inside a list there is no null flag per element, so a null byte array is marked by a length
    // of all ones with no bytes after it.
    QTest::newRow("QByteArrayList")
        << QVariant::fromValue(QByteArrayList { "a", QByteArray() })
        << hex("00000031 01 00") + count(2) + lengthPrefixed("a") + hex("ffffffff ffffffff");
    // Elements are complete variants with a header of their own, which is what lets a list mix an
    // int and a string.
    QTest::newRow("QVariantList") << QVariant(QVariantList { 1, QString("a") })
                                  << hex("00000009 01 00") + count(2)
            + hex("00000002 01 00 00000001") + hex("0000000a 01 00 00000000 00000001 0061");
    QTest::newRow("empty QVariantList")
        << QVariant(QVariantList()) << hex("00000009 01 00") + count(0);
    // Entries come out in key order, "a" before "b", whatever the order of insertion. Keys are
    // bare strings without a header, values are full variants.
    QTest::newRow("QVariantMap") << QVariant(QVariantMap { { "b", 2 }, { "a", 1 } })
                                 << hex("00000008 01 00") + count(2)
            + hex("00000000 00000001 0061 00000002 01 00 00000001")
            + hex("00000000 00000001 0062 00000002 01 00 00000002");
    // One entry is used because the iteration order of a hash is not fixed, and the bytes are
    // compared exactly.
    QTest::newRow("QVariantHash") << QVariant(QVariantHash { { "a", QVariant() } })
                                  << hex("0000001c 01 00") + count(1)
            + hex("00000000 00000001 0061 00000000 00 01");
    // A date is its Julian day in eight bytes, which count happens to produce.
    QTest::newRow("QDate") << QVariant(QDate::fromJulianDay(2)) << hex("0000000e 01 00") + count(2);
    // A time is the milliseconds since midnight: one second is 1000, or 0x3e8.
    QTest::newRow("QTime") << QVariant(QTime(0, 0, 1)) << hex("0000000f 01 00 000003e8");
    // Date and time follow each other as they would alone, then one byte holds the time spec, 1
    // for Qt::UTC.
    QTest::newRow("QDateTime") << QVariant(
        QDateTime(QDate::fromJulianDay(2), QTime(0, 0, 1), Qt::UTC))
                               << hex("00000010 01 00") + count(2) + hex("000003e8 01");
    QTest::newRow("QUrl") << QVariant(QUrl("vorn://h/p"))
                          << hex("00000011 01 00") + lengthPrefixed("vorn://h/p");
    QTest::newRow("QLocale") << QVariant(QLocale(QLocale::C))
                             << hex("00000012 01 00 0001 0000 0000");
    // A UUID travels as its text with braces, behind a byte length, and not as sixteen raw bytes.
    QTest::newRow("QUuid") << QVariant(QUuid("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"))
                           << hex("0000001e 01 00")
            + lengthPrefixed("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}");
    QTest::newRow("QRegularExpression") << QVariant(QRegularExpression("a"))
                                        << hex("0000002c 01 00 00000000 00000001 0061 00000000");
    // The bit count comes first because the packed bytes that follow cannot tell how many bits of
    // the last byte are in use.
    QTest::newRow("QBitArray") << QVariant(QBitArray(1, true))
                               << hex("0000000d 01 00") + count(1) + lengthPrefixed(hex("01"));
    // An id of all ones announces that a length-prefixed type name follows the flags, here 24
    // characters, and the payload comes after the name.
    QTest::newRow("custom type by name") << QVariant::fromValue(VariantStreamTest::Point { 1, -1 })
                                         << hex("ffffffff 01 00")
            + lengthPrefixed("VariantStreamTest::Point") + hex("00000001 ffffffff");
    // This type is also identified by name, and its value is widened to a double as for float.
    QTest::newRow("qfloat16 by its helper")
        << QVariant::fromValue(qfloat16(1.5f))
        << hex("ffffffff 01 00") + lengthPrefixed("qfloat16") + hex("3ff80000 00000000");
}

void tst_VariantStream::writesHeaderAndPayload()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, bytes);

    // Starts at the opposite of what is expected, so a result that was never stored cannot pass.
    // The other tests do the same.
    bool status = false;
    QCOMPARE(written(value, &status).toHex(' '), bytes.toHex(' '));
    QVERIFY(status);

    qint64 left = -1;
    // Reads the literal bytes of the row, so the reading side is held to the same format as the
    // writing side.
    const QVariant read = readVariant(bytes, &status, &left);
    QVERIFY2(status, "reading the written bytes failed");
    QCOMPARE(left, qint64(0));
    // The type is compared separately because QVariant's == may convert between types, which could
    // let an int pass for a qlonglong.
    QCOMPARE(read.userType(), value.userType());
    QCOMPARE(read.isValid(), value.isValid());
    QCOMPARE(read.isNull(), value.isNull());
    // These types are unwrapped and compared by value instead of relying on QVariant's own
    // comparison. The qfloat16 values are compared as float.
    if (value.userType() == qMetaTypeId<qfloat16>())
        QCOMPARE(float(read.value<qfloat16>()), float(value.value<qfloat16>()));
    else if (value.userType() == qMetaTypeId<VariantStreamTest::Point>())
        QVERIFY(read.value<VariantStreamTest::Point>() == value.value<VariantStreamTest::Point>());
    else if (value.userType() == QMetaType::QByteArrayList)
        QCOMPARE(read.value<QByteArrayList>(), value.value<QByteArrayList>());
    else if (value.userType() == QMetaType::QCborSimpleType)
        QCOMPARE(read.value<QCborSimpleType>(), value.value<QCborSimpleType>());
    else
        QCOMPARE(read, value);
}

void tst_VariantStream::carriesCustomTypesByName()
{
    // The reading side finds the type by its name, whatever id it has locally.
    const QByteArray bytes = written(QVariant::fromValue(VariantStreamTest::Point { 3, 4 }));
    QVERIFY(bytes.startsWith(hex("ffffffff 01 00")));
    const QVariant read = readVariant(bytes);
    QCOMPARE(read.userType(), qMetaTypeId<VariantStreamTest::Point>());
    // Checking the second member shows that the payload was read past its first four bytes.
    QCOMPARE(read.value<VariantStreamTest::Point>().y, 4);
}

void tst_VariantStream::readsNullValuesAsTheirTypesDefault()
{
    bool status = false;
    const QVariant read = readVariant(hex("0000000a 01 01"), &status);
    QVERIFY(status);
    QCOMPARE(read.userType(), int(QMetaType::QString));
    QVERIFY(read.toString().isNull());

    // Reading an invalid variant succeeds, and it must replace the string that was in the target
    // before.
    const QVariant invalid = readVariant(hex("00000000 00 01"), &status);
    QVERIFY(status);
    QVERIFY(!invalid.isValid());
}

void tst_VariantStream::keepsMultiMapEntryOrder()
{
    QMultiMap<QString, QVariant> entries;
    entries.insert("k", "a");
    entries.insert("k", "b");
    entries.insert("j", 1);
    // The plain QVariantMap still holds both entries of "k", so the stream has to cope with
    // repeated keys in an ordinary map.
    const QVariantMap map = entries;
    QVariantList valuesOfK;
    // The order is taken from the map itself, not written down by hand. An insert puts a new entry
    // before those of the same key, so inserting "a" and then "b" iterates as "b", "a".
    for (auto entry = map.constFind("k"); entry != map.cend() && entry.key() == "k"; ++entry)
        valuesOfK.append(entry.value());
    QCOMPARE(valuesOfK.size(), 2);

    const QByteArray keyK = hex("00000000 00000001 006b");
    // Builds the variant bytes of a one-character string. The count is fixed at 1 and the high
    // byte at 00, so it suits single ASCII characters only.
    const auto text = [](const QVariant& value) {
        return hex("0000000a 01 00 00000000 00000001 00") + value.toByteArray();
    };
    // Entries of one key are written last to first.
    const QByteArray expected = hex("00000008 01 00") + count(3) + hex("00000000 00000001 006a")
        + hex("00000002 01 00 00000001") + keyK + text(valuesOfK.at(1)) + keyK
        + text(valuesOfK.at(0));
    // Writing backwards makes up for inserts going to the front: the reader inserts "a" and then
    // "b", which gives "b", "a" again. Written forwards, each round trip would reverse the
    // entries.
    const QByteArray bytes = written(map);
    QCOMPARE(bytes.toHex(' '), expected.toHex(' '));

    const QVariantMap read = readVariant(bytes).toMap();
    QCOMPARE(read.size(), 3);
    using MultiMap = QMultiMap<QString, QVariant>;
    QCOMPARE(MultiMap(read).values("k"), valuesOfK);
}

void tst_VariantStream::keepsMultiHashEntryOrder()
{
    QMultiHash<QString, QVariant> entries;
    for (int i = 0; i < 5; ++i)
        entries.insert("k", i);
    entries.insert("other", 9);
    const QVariantHash hash = entries;

    // The hash is streamed directly, without a variant around it, so there is no header. Its bytes
    // are not compared because the order of different keys is not fixed.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    DataStream stream(&buffer);
    stream << hash;
    // Writing and reading share the buffer's position, so it must go back to the start or there
    // would be nothing left to read.
    buffer.seek(0);
    QVariantHash read;
    stream >> read;
    QVERIFY(stream.status());
    using MultiHash = QMultiHash<QString, QVariant>;
    // The order among equal keys is the point here. The values are ints from 0 to 4, so a reversed
    // or shuffled order would show.
    QCOMPARE(MultiHash(read).values("k"), entries.values("k"));
    QCOMPARE(read.value("other"), QVariant(9));
}

void tst_VariantStream::failsContainerCountsTheBytesCannotHold_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("left");
    QTest::addColumn<QByteArray>("warning");

    // The text must match the logged warning exactly, because ignoreMessage compares the whole
    // string.
    const auto loadFailed = [](const char* type, int id) {
        return QByteArray("DataStream: QVariant stream failed. Failed to load type ") + type
            + " with meta type id " + QByteArray::number(id) + '.';
    };
    // With 1999 bytes there are fewer than two for each of 1000 entries. All 1999 must still be
    // unread, so the count has to be refused before any entry is tried.
    QTest::newRow("map of 1000 in 1999 bytes") << hex("00000008 01 00") + count(1000)
            + QByteArray(1999, '\0') << 1999 << loadFailed("QVariantMap", 8);
    QTest::newRow("hash of 1000 in 1999 bytes") << hex("0000001c 01 00") + count(1000)
            + QByteArray(1999, '\0') << 1999 << loadFailed("QVariantHash", 28);
    // This count turns negative when taken as a signed 64-bit number, so it must not slip past a
    // comparison with the bytes available. One spare byte shows where reading stopped.
    QTest::newRow("list of 2^63") << hex("00000009 01 00 80000000 00000000 00") << 1
                                  << loadFailed("QVariantList", 9);
    // All ones means null as the length of a byte array, but as the count of a map it has to fail.
    QTest::newRow("map of all ones")
        << hex("00000008 01 00 ffffffff ffffffff") << 0 << loadFailed("QVariantMap", 8);
    // Twenty elements cannot fit in 19 bytes even at one byte each.
    QTest::newRow("byte-array list beyond the bytes") << hex("00000031 01 00") + count(20)
            + QByteArray(19, '\0') << 19 << loadFailed("QByteArrayList", 49);
}

void tst_VariantStream::failsContainerCountsTheBytesCannotHold()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, left);
    QFETCH(QByteArray, warning);

    // The message has to be announced before the read, and the test fails if it never comes.
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    bool status = true;
    qint64 remaining = -1;
    const QVariant read = readVariant(bytes, &status, &remaining);
    QVERIFY(!status);
    QCOMPARE(remaining, qint64(left));
    // The header was read correctly, so the variant keeps the type it named, taken here from the
    // first four bytes of the row.
    QCOMPARE(read.userType(), int(qFromBigEndian<quint32>(bytes.constData())));
    // A conversion from another container type yields an empty result, so one condition can cover
    // the rows of all types.
    QVERIFY2(read.toList().isEmpty() && read.toMap().isEmpty() && read.toHash().isEmpty()
                 && read.value<QByteArrayList>().isEmpty(),
             "the container must be left empty");
}

void tst_VariantStream::failsTypesWithoutPayloadOrHelper()
{
    // Two warnings are logged per attempt, one for the missing helper and one for the variant. An
    // announcement is used up by one message, so the pair is repeated before the read below.
    QTest::ignoreMessage(QtWarningMsg,
                         "Custom type with name QRect has not been registered. Call "
                         "Vorn::registerType to register custom types.");
    QTest::ignoreMessage(QtWarningMsg,
                         "DataStream: QVariant stream failed. Failed to save type QRect with meta "
                         "type id 19.");
    bool status = true;
    // The header is already in the buffer when the helper turns out to be missing, so six bytes
    // remain after a failed write: id 19 is 0x13, followed by the flags 01 00.
    const QByteArray bytes = written(QRect(1, 2, 3, 4), &status);
    QVERIFY(!status);
    QCOMPARE(bytes.toHex(' '), hex("00000013 01 00").toHex(' '));

    QTest::ignoreMessage(QtWarningMsg,
                         "Custom type with name QRect has not been registered. Call "
                         "Vorn::registerType to register custom types.");
    QTest::ignoreMessage(QtWarningMsg,
                         "DataStream: QVariant stream failed. Failed to load type QRect with meta "
                         "type id 19.");
    readVariant(hex("00000013 01 00 00000001"), &status);
    QVERIFY(!status);
}

void tst_VariantStream::failsTypesUnknownToTheReader()
{
    QTest::ignoreMessage(QtWarningMsg,
                         "DataStream: QVariant stream failed. Failed to load type Elsewhere::Type. "
                         "Type is not known/registered at both sides.");
    bool status = true;
    qint64 left = -1;
    const QVariant read
        = readVariant(hex("ffffffff 01 00") + lengthPrefixed("Elsewhere::Type") + hex("00000001"),
                      &status, &left);
    QVERIFY(!status);
    QVERIFY(!read.isValid());
    // The name has been consumed but the four payload bytes have not, since nothing tells how long
    // the payload of an unknown type is.
    QCOMPARE(left, qint64(4));
}

void tst_VariantStream::failsTheVariantTypeItself()
{
    const QVariant inner(5);
    // Copying a QVariant would give another int variant. Passing the type id and a pointer makes
    // one whose content is itself a QVariant.
    const QVariant wrapped(QMetaType::QVariant, &inner);
    QCOMPARE(wrapped.userType(), int(QMetaType::QVariant));

    QTest::ignoreMessage(QtWarningMsg,
                         "DataStream: QVariant stream failed. Failed to save type QVariant with "
                         "meta type id 41.");
    bool status = true;
    QCOMPARE(written(wrapped, &status).toHex(' '), hex("00000029 01 00").toHex(' '));
    QVERIFY(!status);

    QTest::ignoreMessage(QtWarningMsg,
                         "DataStream: QVariant stream failed. Failed to load type QVariant with "
                         "meta type id 41.");
    // The payload is a well-formed int variant, so the refusal is due to the outer type, not to
    // damaged content.
    readVariant(hex("00000029 01 00 00000002 01 00 00000005"), &status);
    QVERIFY(!status);
}

void tst_VariantStream::readsNullValuesOnlyOfTypesItCanWriteBack_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");

    // Asking for the id also registers the type with Qt, so its name can be found when read. The
    // row then tests the missing helper, not an unknown name.
    const QByteArray unstreamable
        = QMetaType::typeName(qMetaTypeId<VariantStreamTest::Unstreamable>());
    // Null by QVariant's measure: the writer sends these without a payload itself.
    QTest::newRow("null QRect") << hex("00000013 01 01") << true;
    QTest::newRow("null QString") << hex("0000000a 01 01") << true;
    // Not null by that measure, but carried with a payload of their default value.
    QTest::newRow("int") << hex("00000002 01 01") << true;
    QTest::newRow("custom type with a helper")
        << hex("ffffffff 01 01") + lengthPrefixed("VariantStreamTest::Point") << true;
    // Neither: nothing could write the value read.
    QTest::newRow("QModelIndex") << hex("0000002a 01 01") << false;
    QTest::newRow("custom type without a helper")
        << hex("ffffffff 01 01") + lengthPrefixed(unstreamable) << false;
}

void tst_VariantStream::readsNullValuesOnlyOfTypesItCanWriteBack()
{
    // The null flag spares the payload, and with it the only test of whether the type travels;
    // a value no stream can write would enter the process and fail only when written on, as the
    // answer to the very peer that sent it.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QuietWarnings quiet;
    bool status = !accepted;
    const QVariant read = readVariant(bytes, &status);
    QCOMPARE(status, accepted);
    // A refused value ends up invalid, and an invalid variant can be written, so the check below
    // would prove nothing for it.
    if (!accepted) {
        QVERIFY2(!read.isValid(), "a refused value was kept");
        return;
    }
    bool writeStatus = false;
    written(read, &writeStatus);
    QVERIFY2(writeStatus,
             qPrintable(QStringLiteral("the %1 read cannot be written back")
                            .arg(QLatin1String(read.typeName()))));
}

void tst_VariantStream::ignoresRunTimeIdsSentAsIds()
{
    // A run-time id means nothing in another process; only names identify such types.
    const int localId = qMetaTypeId<VariantStreamTest::Point>();
    QVERIFY(localId >= QMetaType::User);
    // The zero id is a placeholder that the next line overwrites with the local one. The eight
    // bytes at the end are a valid Point, so the id is the only reason to fail.
    QByteArray bytes = hex("00000000 01 00 00000001 00000002");
    qToBigEndian<quint32>(quint32(localId), bytes.data());
    QuietWarnings quiet;
    bool status = true;
    qint64 left = -1;
    const QVariant read = readVariant(bytes, &status, &left);
    QVERIFY(!status);
    QVERIFY(!read.isValid());
    QCOMPARE(left, qint64(8)); // the payload is not read
}

void tst_VariantStream::logsHostileTypeNamesCutAndEscaped()
{
    // The first part is nine bytes: three letters, 0x01, 0x7f, 0xff, the two characters of %s and
    // a newline. With 200 letters behind it the name is 209 bytes long.
    const QByteArray name = QByteArray("Bad\x01\x7f\xff%s\n", 9) + QByteArray(200, 'A');
    // The cut is made at 128 bytes of the name, before escaping, so 119 letters remain after the
    // first nine bytes. Printable characters stay as they are, and %s must not be taken as a
    // format.
    const QByteArray logged = QByteArray("Bad\\x01\\x7f\\xff%s\\x0a") + QByteArray(128 - 9, 'A');
    QTest::ignoreMessage(QtWarningMsg,
                         QByteArray("DataStream: QVariant stream failed. Failed to load type "
                                    + logged + ". Type is not known/registered at both sides.")
                             .constData());
    bool status = true;
    const QVariant read = readVariant(hex("ffffffff 01 00") + lengthPrefixed(name), &status);
    QVERIFY(!status);
    QVERIFY(!read.isValid());
}

void tst_VariantStream::readsNestingUpToTheDepthLimit_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("status");

    QTest::newRow("two") << 2 << true;
    // The limit itself is still accepted and the next depth is not, so these two rows pin the
    // boundary exactly.
    QTest::newRow("at the limit") << DataStream::maximumReadDepth << true;
    QTest::newRow("one beyond the limit") << DataStream::maximumReadDepth + 1 << false;
}

void tst_VariantStream::readsNestingUpToTheDepthLimit()
{
    QFETCH(int, depth);
    QFETCH(bool, status);

    const QVariant nested = nestedList(depth);
    bool writeStatus = false;
    // The depth limit applies to reading: writing has to succeed even one level beyond it.
    const QByteArray bytes = written(nested, &writeStatus);
    QVERIFY(writeStatus);

    QuietWarnings quiet;
    bool readStatus = !status;
    const QVariant read = readVariant(bytes, &readStatus);
    QCOMPARE(readStatus, status);
    if (status)
        QCOMPARE(read, nested);

    // A map read directly counts as a level of its own.
    QBuffer buffer;
    // The map takes the place of the outermost list, so with depth - 1 lists inside it the total
    // is again depth, and the same row status applies.
    buffer.setData(written(QVariantMap { { "k", nestedList(depth - 1) } }));
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    buffer.seek(6); // past the variant header: the map's own payload
    QVariantMap map;
    stream >> map;
    QCOMPARE(stream.status(), status);
    // A failed read leaves the map empty, even though the level that failed lies deep inside its
    // only value.
    QCOMPARE(map.isEmpty(), !status);
}

void tst_VariantStream::stopsDeeplyNestedHostileInputAtTheDepthLimit()
{
    // About 1.4 MB of list headers, each announcing one element.
    QByteArray bytes;
    // A level is 14 bytes, six of header and eight of count. Announcing one element is always
    // plausible while more bytes follow, so the count check cannot stop this input and the depth
    // limit has to.
    const QByteArray level = hex("00000009 01 00") + count(1);
    for (int i = 0; i < 100000; ++i)
        bytes += level;
    QuietWarnings quiet;
    bool status = true;
    qint64 left = -1;
    const QVariant read = readVariant(bytes, &status, &left);
    QVERIFY(!status);
    // The outer list keeps its type and loses its elements; reading stopped at the depth limit.
    QCOMPARE(read.userType(), int(QMetaType::QVariantList));
    QVERIFY(read.toList().isEmpty());
    // Exactly the headers and counts of the permitted levels were consumed: the level beyond the
    // limit is refused before any of its bytes are taken.
    QCOMPARE(bytes.size() - left, qint64(DataStream::maximumReadDepth * level.size()));
}

namespace {

// The garbage after the header: a length or count of 0xFFFFFFFF7F7F7F7F, which no buffer can
// hold and which is not the all-ones null marker, or scalars that read as all ones.
const QByteArray garbagePayload = QByteArray(4, '\xff') + QByteArray(60, '\x7f');

// Describes the outcome of one read, to be compared with the real one. Status and travels are
// separate because a double fails on this payload while a null double is still carried.
struct GarbageRead
{
    bool status;
    qint64 consumed; // payload bytes taken from the device
    QVariant value; // compared only when valid
    bool travels = true; // whether the stream carries the type at all, even as a null value
};

// What reading garbagePayload as the payload of a built-in type gives.
GarbageRead garbagePayloadRead(int typeId)
{
    // As a signed number this is -2155905153: the first eight payload bytes read big-endian.
    const qint64 allOnesThen7f = qint64(0xFFFFFFFF7F7F7F7Full);
    switch (typeId) {
    case QMetaType::Bool:
        return { true, 1, QVariant(true) };
    case QMetaType::Int:
        return { true, 4, QVariant(-1) };
    case QMetaType::UInt:
        return { true, 4, QVariant(0xFFFFFFFFu) };
    case QMetaType::LongLong:
        return { true, 8, QVariant(qlonglong(allOnesThen7f)) };
    case QMetaType::Long:
        return { true, 8, QVariant::fromValue<long>(long(allOnesThen7f)) };
    case QMetaType::ULongLong:
        return { true, 8, QVariant(qulonglong(allOnesThen7f)) };
    case QMetaType::ULong:
        return { true, 8, QVariant::fromValue<ulong>(ulong(allOnesThen7f)) };
    case QMetaType::Double:
    // The exponent bits are all ones and the fraction is not zero, which makes a NaN. A float also
    // takes eight bytes because it travels as a double.
    case QMetaType::Float:
        return { false, 8, {} }; // a NaN
    case QMetaType::QChar:
        return { true, 2, QVariant(QChar(0xFFFF)) };
    case QMetaType::Short:
        return { true, 2, QVariant::fromValue<short>(-1) };
    case QMetaType::UShort:
        return { true, 2, QVariant::fromValue<ushort>(0xFFFF) };
    case QMetaType::Char:
        return { true, 1, QVariant::fromValue<char>(char(-1)) };
    case QMetaType::UChar:
        return { true, 1, QVariant::fromValue<uchar>(0xFF) };
    case QMetaType::SChar:
        return { true, 1, QVariant::fromValue<signed char>(-1) };
    case QMetaType::QCborSimpleType:
        return { true, 1, QVariant::fromValue(QCborSimpleType(0xFF)) };
    case QMetaType::QDate: // a Julian day within the range of dates
        return { true, 8, QVariant(QDate::fromJulianDay(allOnesThen7f)) };
    // Out-of-range content is not a stream failure here: the four bytes are consumed, the status
    // stays good and the time is invalid.
    case QMetaType::QTime: // beyond the milliseconds of a day
        return { true, 4, QVariant(QTime()) };
    // Eight bytes of date, four of time and one of spec make up the 13.
    case QMetaType::QDateTime: // date, invalid time, then a spec byte of 0x7f
        return { true, 13, QVariant(QDateTime()) };
    case QMetaType::QLocale: // numbers beyond those Qt knows
        return { true, 6, QVariant(QLocale()) };
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
    case QMetaType::QVariantHash:
    case QMetaType::QUuid:
    case QMetaType::QRegularExpression:
    case QMetaType::QByteArrayList:
        return { false, 8, {} }; // fails right after the length or count
    // The bit count alone does not end the read. The length behind it is taken as well, hence 16
    // bytes and not 8.
    case QMetaType::QBitArray: // the bit count, then the byte array's length
        return { false, 16, {} };
    // There is nothing to read and no value to compare, so the value is left invalid and the
    // caller skips that check.
    case QMetaType::Nullptr:
        return { true, 0, {} };
    default: // the variant type itself, and types without a payload or helper
        return { false, 0, {}, false };
    }
}

// Puts the whole outcome into one string, so a single comparison reports status, type and bytes
// consumed together when any of them differs.
QString describeRead(bool status, const QVariant& value, qint64 consumed)
{
    return QStringLiteral("status %1, %2 of type %3, %4 payload bytes consumed")
        .arg(status ? "true" : "false", value.isValid() ? "valid" : "invalid")
        .arg(value.userType())
        .arg(consumed);
}

} // namespace

void tst_VariantStream::reportsEveryTypeIdWithGarbagePayload()
{
    QuietWarnings quiet;
    // The range passes QMetaType::User, so it covers built-in ids, gaps between them and ids that
    // Qt hands out at run time, such as that of Point.
    for (quint32 id = 0; id < 1100; ++id) {
        // Run-time ids never travel as ids, so only built-in ones name a type here.
        const bool known = id < QMetaType::User && QVariant(int(id), nullptr).isValid();
        const GarbageRead payload = garbagePayloadRead(int(id));
        // A peer may also name a built-in type; the name then stands for the id.
        const QByteArray name = known ? QByteArray(QMetaType::typeName(int(id))) : QByteArray();
        // The first byte is the valid flag and the second the null flag, so the four strings are
        // all the combinations of the two.
        for (const char* flags : { "01 00", "00 00", "01 01", "00 01" }) {
            for (const bool byName : { false, true }) {
                // An id that names no built-in type has no name to send, so it is tested by number
                // only.
                if (byName && name.isEmpty())
                    continue;
                QByteArray bytes = hex("00000000") + hex(flags);
                qToBigEndian<quint32>(byName ? 0xFFFFFFFFu : id, bytes.data());
                if (byName)
                    bytes += lengthPrefixed(name);
                bytes += garbagePayload;
                // The flags are taken back from the assembled header, where they follow the four
                // bytes of the id, also when a name comes after them.
                const bool validFlag = bytes.at(4) != 0;
                const bool nullFlag = bytes.at(5) != 0;

                // A header that disagrees with what the id names here fails before any payload;
                // an invalid or null value has none, and a null one of a type that does not travel
                // is refused unless its default value counts as null.
                bool expectedStatus = validFlag == known;
                qint64 expectedConsumed = 0;
                if (known && validFlag && !nullFlag) {
                    expectedStatus = payload.status;
                    expectedConsumed = payload.consumed;
                }
                const bool refusedNull = known && validFlag && nullFlag && !payload.travels
                    && !QVariant(int(id), nullptr).isNull();
                if (refusedNull)
                    expectedStatus = false;
                // The type can survive a failure: id 2 with flags 00 00 claims that an int is
                // invalid, which fails, yet the variant read is still an int. Refused null values
                // and unknown ids give an invalid variant.
                const QVariant expectedType
                    = known && !refusedNull ? QVariant(int(id), nullptr) : QVariant();

                bool status = !expectedStatus;
                qint64 left = -1;
                const QVariant read = readVariant(bytes, &status, &left);
                const QString context
                    = QStringLiteral("id %1%2, flags %3: ")
                          .arg(id)
                          .arg(byName ? QStringLiteral(" sent by name") : QString())
                          .arg(flags);
                // Header and name come before the garbage, so the bytes missing from its 64 are
                // those taken as payload. For an int 60 are left, which gives 4.
                QCOMPARE(context + describeRead(status, read, garbagePayload.size() - left),
                         context + describeRead(expectedStatus, expectedType, expectedConsumed));
                // Values are compared only after a successful read of a payload, because in the
                // other cases the type and status already say everything.
                if (known && validFlag && !nullFlag && payload.status && payload.value.isValid())
                    QVERIFY2(
                        read == payload.value,
                        qPrintable(context + QStringLiteral("read a value other than expected")));
            }
        }
    }
}

void tst_VariantStream::readsBuiltInTypesSentByNameAsSentById_data()
{
    QTest::addColumn<QByteArray>("typeName");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("bool") << QByteArray("bool") << hex("01");
    QTest::newRow("int") << QByteArray("int") << hex("fffffffe");
    QTest::newRow("qlonglong") << QByteArray("qlonglong") << hex("00000001 00000002");
    QTest::newRow("short") << QByteArray("short") << hex("8001");
    QTest::newRow("ushort") << QByteArray("ushort") << hex("ffff");
}

// A peer may name a built-in type instead of giving its id. Every prefix of the payload then
// reads as it does after the id: a payload cut short fails without taking its partial bytes.
void tst_VariantStream::readsBuiltInTypesSentByNameAsSentById()
{
    QFETCH(QByteArray, typeName);
    QFETCH(QByteArray, payload);

    // The id is looked up from the name, so both forms of the header are certain to mean the same
    // type.
    const int typeId = QMetaType::type(typeName.constData());
    // A run-time id would be refused when sent as a number, and the two reads could then not be
    // compared.
    QVERIFY2(typeId != QMetaType::UnknownType && typeId < QMetaType::User, typeName.constData());
    QByteArray byId = hex("00000000 01 00");
    qToBigEndian<quint32>(quint32(typeId), byId.data());
    const QByteArray byName = hex("ffffffff 01 00") + lengthPrefixed(typeName);

    QuietWarnings quiet;
    // Both ends are included: for an int, lengths 0 to 3 are cut short and length 4 is the
    // complete payload.
    for (int length = 0; length <= payload.size(); ++length) {
        bool statusById = false;
        qint64 leftById = -1;
        const QVariant readById = readVariant(byId + payload.left(length), &statusById, &leftById);
        bool statusByName = false;
        qint64 leftByName = -1;
        const QVariant readByName
            = readVariant(byName + payload.left(length), &statusByName, &leftByName);
        const QString context
            = QStringLiteral("%1 of %2 payload bytes: ").arg(length).arg(payload.size());
        // The read by id serves as the reference, so no expected status is written down. Length
        // minus what is left gives the payload bytes consumed, without the headers, whose lengths
        // differ.
        QCOMPARE(context + describeRead(statusByName, readByName, length - leftByName),
                 context + describeRead(statusById, readById, length - leftById));
        if (statusById)
            QVERIFY2(readByName == readById, qPrintable(context + QStringLiteral("values differ")));
    }
}

void tst_VariantStream::failsTheWholeListOnAFailedElement()
{
    QBuffer buffer;
    // The list is read directly and so starts with its count. The first element is complete, but
    // the second has two of the four bytes an int needs.
    buffer.setData(count(2) + hex("00000002 01 00 00000001") + hex("00000002 01 00 0000"));
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    // The list holds an element beforehand, so the final check shows that a failed read drops both
    // the old content and the element that was read well.
    QVariantList list { "stale" };
    QTest::ignoreMessage(QtWarningMsg,
                         "DataStream: QVariant stream failed. Failed to load type "
                         "int with meta type id 2.");
    stream >> list;
    QVERIFY(!stream.status());
    QVERIFY(list.isEmpty());
}

void tst_VariantStream::refusesToWriteValuesHoldingNonFiniteReals_data()
{
    QTest::addColumn<QVariant>("value");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("double NaN") << QVariant(nan);
    QTest::newRow("double infinity") << QVariant(infinity);
    // The value is a float, which covers the widening to double: infinity stays infinite and must
    // still be noticed.
    QTest::newRow("float minus infinity") << QVariant(-std::numeric_limits<float>::infinity());
    QTest::newRow("qfloat16 NaN") << QVariant::fromValue(qfloat16(float(nan)));
    // A string that can be written follows the NaN, so the failure must not be covered up by a
    // later element that succeeds.
    QTest::newRow("list holding NaN") << QVariant(QVariantList { 1, nan, "after" });
    QTest::newRow("map holding infinity")
        << QVariant(QVariantMap { { "a", 1.5 }, { "b", -infinity } });
    QTest::newRow("hash holding NaN") << QVariant(QVariantHash { { "a", nan } });
    // The NaN sits in a list inside a map inside a list, so the failure has to come up through
    // each container to the outer stream status.
    QTest::newRow("NaN nested in a map in a list")
        << QVariant(QVariantList { QVariantMap { { "deep", QVariantList { 2.0, nan } } } });
}

// The reader fails on any of these, and a failed read ends the connection it came by; the writer
// fails first, so the sender can refuse the message instead.
void tst_VariantStream::refusesToWriteValuesHoldingNonFiniteReals()
{
    QFETCH(QVariant, value);
    bool status = true;
    // The returned bytes are ignored: the promise is a failed status, not an empty buffer, since
    // parts before the bad number may already be written.
    written(value, &status);
    QVERIFY2(!status, "a value holding a real that is not finite was written");
}

// Supplies a main function with a QCoreApplication and no GUI. The moc output is included below
// because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(tst_VariantStream)
#include "tst_variantstream.moc"
