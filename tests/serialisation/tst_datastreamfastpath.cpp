/*
 * Checks that a DataStream gives the same result on a plain QBuffer as on a subclass of it, where
 * the generic device path is taken. A shared table of values feeds the data-driven tests, and
 * helper functions write or read one value and record bytes, status, position and logged warnings
 * as an Outcome. The tests then compare two Outcomes and, on a mismatch, print what differs.
 * Further checks cover truncated input, devices that refuse bytes, values that fail in the middle
 * of a list, and the bytesWritten signal. The custom types must be registered before variants
 * holding them are streamed, which initTestCase does.
 */
#include "CallSlotRequest.h"
#include "DataStream.h"
#include "StreamHelper.h"

#include <QBuffer>
#include <QMultiHash>
#include <QMultiMap>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using Vorn::DataStream;

namespace FastPathTest {

// Its helper writes through the stream and, once the stream's bytes are on the device, through
// the device itself.
struct Sample
{
    int number = 0;
    QString text;
    QByteArray marker;
};

// Because the marker bypasses the stream, it lands after number and text only if those are already
// on the device when the helper asks for it. The status check keeps a failed stream from still
// putting marker bytes on the device.
DataStream& operator<<(DataStream& stream, const Sample& sample)
{
    stream << sample.number << sample.text;
    if (!stream.status() || !stream.device())
        return stream;
    // What the device does not take is handed to the stream, which then fails as on its own
    // short writes.
    const qint64 written = qMax<qint64>(0, stream.device()->write(sample.marker));
    // QIODevice::write returns -1 on error; the clamp to 0 turns that into "nothing taken", so the
    // pointer never starts before the marker. If the device takes 1 of 2 bytes, the stream gets
    // the remaining 1.
    if (written < sample.marker.size())
        stream.writeData(sample.marker.constData() + written, sample.marker.size() - written);
    return stream;
}

DataStream& operator>>(DataStream& stream, Sample& sample)
{
    stream >> sample.number >> sample.text;
    char marker[2];
    // The marker has no length prefix, so reading relies on it being exactly two bytes long. After
    // a short read the member keeps its old value, and the difference shows when the sample is
    // encoded again.
    if (stream.readData(marker, sizeof marker) == qint64(sizeof marker))
        sample.marker = QByteArray(marker, sizeof marker);
    return stream;
}

// Its helper closes the device between two values.
struct Closer
{
};

DataStream& operator<<(DataStream& stream, const Closer&)
{
    // The 1 is written while the device is still open and the 2 after it has been closed, so the
    // failure falls inside a single helper call.
    stream << 1;
    if (stream.device())
        stream.device()->close();
    return stream << 2;
}

DataStream& operator>>(DataStream& stream, Closer&)
{
    int first;
    int second;
    return stream >> first >> second;
}

// Known to Qt but without a stream helper, so writing it fails the stream.
struct Unstreamable
{
};

} // namespace FastPathTest

// These declarations specialise a Qt template, so they stand outside the namespaces and ahead of
// the first qMetaTypeId or QVariant::fromValue that uses the types.
Q_DECLARE_METATYPE(FastPathTest::Sample)
Q_DECLARE_METATYPE(FastPathTest::Closer)
Q_DECLARE_METATYPE(FastPathTest::Unstreamable)

namespace {

using FastPathTest::Sample;

// Not a QBuffer by type, so the stream transfers every scalar through its own device call.
class DerivedBuffer : public QBuffer
{
};

// Takes the bytes that fit below a limit and reports a short write for the rest.
class RefusingBuffer : public QBuffer
{
public:
    explicit RefusingBuffer(qint64 limit)
        : m_limit(limit)
    { }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        // With a limit of 9, position 5 and 8 bytes offered, the bound gives 4, so four bytes are
        // stored and 4 is returned. At position 9 it gives 0, and the base class is not called.
        const qint64 fitting = qBound<qint64>(0, m_limit - pos(), length);
        return fitting > 0 ? QBuffer::writeData(data, fitting) : 0;
    }

private:
    qint64 m_limit;
};

// 16384 bytes. Prefix lengths and write limits are placed around this number; if it differed from
// the stream's real staging size, the comparisons would still run but would cut at less telling
// places.
constexpr qint64 stagingCapacity = 16 * 1024;

// The warnings logged while alive: they are part of what a stream operation does.
class MessageCapture
{
public:
    // Installing the handler returns the one to restore later. Captures must not be nested, since
    // they share one list and a new one empties it.
    MessageCapture()
        : m_previous(qInstallMessageHandler(&MessageCapture::handle))
    {
        s_messages.clear();
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList messages() const { return s_messages; }

private:
    // Messages are stored and not passed on to the previous handler, so they reach the test log
    // only through the failure texts built from an Outcome.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        s_messages.append(message);
    }

    // Static because qInstallMessageHandler takes a plain function pointer, which cannot carry an
    // object.
    static QStringList s_messages;
    QtMessageHandler m_previous;
};

QStringList MessageCapture::s_messages;

// A wrapped value goes out as a QVariant, an unwrapped one through the operator of its own type. A
// new unwrapped type in the table needs a branch both here and in readValue, or the run ends in
// qFatal.
void writeValue(DataStream& stream, const QVariant& value, bool wrapped)
{
    if (wrapped) {
        stream << value;
        return;
    }
    const int type = value.userType();
    // The ids of custom types are assigned at run time, so they cannot be case labels in the
    // switch below.
    if (type == qMetaTypeId<Sample>()) {
        stream << value.value<Sample>();
        return;
    }
    if (type == qMetaTypeId<Vorn::CallSlotRequest>()) {
        stream << value.value<Vorn::CallSlotRequest>();
        return;
    }
    switch (type) {
    case QMetaType::Int:
        stream << value.toInt();
        return;
    case QMetaType::Double:
        stream << value.toDouble();
        return;
    case QMetaType::QString:
        stream << value.toString();
        return;
    case QMetaType::QByteArray:
        stream << value.toByteArray();
        return;
    case QMetaType::QStringList:
        stream << value.toStringList();
        return;
    case QMetaType::QVariantList:
        stream << value.toList();
        return;
    case QMetaType::QVariantMap:
        stream << value.toMap();
        return;
    case QMetaType::QVariantHash:
        stream << value.toHash();
        return;
    case QMetaType::QDateTime:
        stream << value.toDateTime();
        return;
    default:
        qFatal("writeValue: no typed write for %s", value.typeName());
    }
}

// For T = QVariant, fromValue hands back the variant itself and does not nest it in another one.
template<typename T> QVariant readAs(DataStream& stream)
{
    T value;
    stream >> value;
    return QVariant::fromValue(value);
}

// The type is ignored when wrapped, because the variant is then read as a whole. Otherwise the
// result has the requested type, so encoded() can send it through the matching branch of
// writeValue.
QVariant readValue(DataStream& stream, int type, bool wrapped)
{
    if (wrapped)
        return readAs<QVariant>(stream);
    if (type == qMetaTypeId<Sample>())
        return readAs<Sample>(stream);
    if (type == qMetaTypeId<Vorn::CallSlotRequest>())
        return readAs<Vorn::CallSlotRequest>(stream);
    switch (type) {
    case QMetaType::Int:
        return readAs<int>(stream);
    case QMetaType::Double:
        return readAs<double>(stream);
    case QMetaType::QString:
        return readAs<QString>(stream);
    case QMetaType::QByteArray:
        return readAs<QByteArray>(stream);
    case QMetaType::QStringList:
        return readAs<QStringList>(stream);
    case QMetaType::QVariantList:
        return readAs<QVariantList>(stream);
    case QMetaType::QVariantMap:
        return readAs<QVariantMap>(stream);
    case QMetaType::QVariantHash:
        return readAs<QVariantHash>(stream);
    case QMetaType::QDateTime:
        return readAs<QDateTime>(stream);
    default:
        qFatal("readValue: no typed read for %s", QMetaType::typeName(type));
    }
    return {};
}

// What one stream operation left behind.
struct Outcome
{
    QByteArray bytes; // the device's bytes after a write; the re-encoded value after a read
    bool status = false;
    qint64 position = 0;
    QStringList messages;

    bool operator==(const Outcome& other) const
    {
        return bytes == other.bytes && status == other.status && position == other.position
            && messages == other.messages;
    }
};

// Two values compare by their encoding on the generic path, which also tells null from empty.
QByteArray encoded(const QVariant& value, bool wrapped)
{
    DerivedBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DataStream stream(&buffer);
    writeValue(stream, value, wrapped);
    // The suffix keeps a failed encoding from comparing equal to a complete one that happens to
    // have the same bytes.
    return buffer.data() + (stream.status() ? "" : "<write failed>");
}

// Opening the buffer is left to the caller, so a test can pass one that is read-only or closed.
Outcome writeTo(QBuffer& buffer, const QVariant& value, bool wrapped)
{
    MessageCapture capture;
    DataStream stream(&buffer);
    writeValue(stream, value, wrapped);
    // The outcome is taken while the stream still exists. Bytes that it had not yet handed to the
    // device when the operator returned would be missing here and show up as a difference.
    return { buffer.data(), stream.status(), buffer.pos(), capture.messages() };
}

// The reference keeps the dynamic type of the temporary, so a DerivedBuffer or RefusingBuffer
// passed here is not sliced to a QBuffer.
Outcome write(QBuffer&& buffer, const QVariant& value, bool wrapped)
{
    buffer.open(QIODevice::WriteOnly);
    return writeTo(buffer, value, wrapped);
}

// Reads from a device that holds a few other bytes before the input.
Outcome read(QBuffer&& buffer, const QByteArray& input, int type, bool wrapped)
{
    // Starting at position 3 exposes a read that takes bytes from the start of the buffer and
    // ignores the device's position.
    const QByteArray before("pad");
    // The data is set before opening because QBuffer refuses setData while it is open.
    buffer.setData(before + input);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(before.size());
    QVariant value;
    Outcome outcome;
    {
        // The block ends the stream before the position is taken, and restores the previous
        // message handler before encoded() runs, so warnings from encoding again do not count as
        // warnings of the read.
        MessageCapture capture;
        DataStream stream(&buffer);
        value = readValue(stream, type, wrapped);
        outcome.status = stream.status();
        outcome.messages = capture.messages();
    }
    outcome.position = buffer.pos();
    outcome.bytes = encoded(value, wrapped);
    return outcome;
}

QString firstDifference(const QByteArray& left, const QByteArray& right)
{
    // The four-iterator form stops at the end of the shorter array. For "abc" and "abcd" the text
    // gives sizes 3/4 and a first difference at byte 3, counted from 0.
    const auto differing = std::mismatch(left.cbegin(), left.cend(), right.cbegin(), right.cend());
    return QStringLiteral("sizes %1/%2, first difference at byte %3")
        .arg(left.size())
        .arg(right.size())
        .arg(differing.first - left.cbegin());
}

QString describe(const Outcome& plain, const Outcome& derived)
{
    QStringList parts;
    if (plain.bytes != derived.bytes)
        parts
            << QStringLiteral("bytes differ (%1)").arg(firstDifference(plain.bytes, derived.bytes));
    if (plain.status != derived.status)
        parts << QStringLiteral("status %1 on QBuffer, %2 on a subclass")
                     .arg(plain.status)
                     .arg(derived.status);
    if (plain.position != derived.position)
        parts << QStringLiteral("position %1 on QBuffer, %2 on a subclass")
                     .arg(plain.position)
                     .arg(derived.position);
    // Both lists go into one arg() call, so a "%2" inside a logged message is not taken for a
    // placeholder.
    if (plain.messages != derived.messages)
        parts << QStringLiteral("messages [%1] on QBuffer, [%2] on a subclass")
                     .arg(plain.messages.join(QStringLiteral(" | ")),
                          derived.messages.join(QStringLiteral(" | ")));
    return parts.join(QStringLiteral("; "));
}

// Every length for short input; for long input the ends, a spread between them and the lengths
// around each multiple of the staging area.
QVector<int> prefixLengths(int size)
{
    QSet<int> lengths;
    // Up to 4096 bytes the edge equals the size and the first loop alone covers every length. For
    // 5000 bytes it yields 0 to 256 and 4744 to 5000, and the next loop fills the gap in steps of
    // 61.
    const int edge = size <= 4096 ? size : 256;
    for (int length = 0; length <= edge; ++length) {
        lengths.insert(length);
        lengths.insert(size - length);
    }
    for (int length = edge; length < size; length += 61)
        lengths.insert(length);
    // The first boundary adds 16372 to 16396. If the input ends within 12 bytes after a boundary,
    // some lengths exceed its size; QByteArray::left then returns the whole input.
    for (qint64 boundary = stagingCapacity; boundary < size; boundary += stagingCapacity) {
        for (qint64 length = boundary - 12; length <= boundary + 12; ++length)
            lengths.insert(int(length));
    }
    // The set drops lengths that several loops produce but has no order. Sorting makes the
    // shortest failing prefix the one that is reported.
    QVector<int> sorted(lengths.cbegin(), lengths.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QVariantList manyIntegers()
{
    QVariantList list;
    // The largest value is 2999 * 7919 = 23749081, which fits an int. All values differ, so a lost
    // or swapped element changes the bytes.
    for (int i = 0; i < 3000; ++i)
        list.append(i * 7919);
    return list;
}

} // namespace

class tst_DataStreamFastPath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test calls the function with the _data suffix to fill the table before it runs the test
    // of that name. All of them forward to values(), so a new row there runs through all four
    // tests.
    void writesTheSameBytesOnQBufferAndSubclass_data() { values(); }
    void writesTheSameBytesOnQBufferAndSubclass();
    void readsEveryPrefixTheSameOnQBufferAndSubclass_data() { values(); }
    void readsEveryPrefixTheSameOnQBufferAndSubclass();
    void failedWriteLeavesTheSameStateOnQBufferAndSubclass_data() { values(); }
    void failedWriteLeavesTheSameStateOnQBufferAndSubclass();
    void emitsBytesWrittenOnQBuffer_data() { values(); }
    void emitsBytesWrittenOnQBuffer();

private:
    // Not a slot, or Qt Test would run it as a test of its own.
    void values();
};

// Runs once before the first test. Unstreamable is left out on purpose of its role: having no
// stream operators is what makes it fail.
void tst_DataStreamFastPath::initTestCase()
{
    Vorn::registerType<Sample>();
    Vorn::registerType<FastPathTest::Closer>();
}

// A row must hold a value that writes successfully, yields at least one byte and encodes to the
// same bytes after being read back, as the tests below require all three.
void tst_DataStreamFastPath::values()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("wrapped");

    // Even at one byte per character, 20000 characters exceed the 16384 of the staging area.
    const QString longText = QString(10000, QChar(0x00e9)) + QString(10000, QLatin1Char('x'));
    QByteArray longBytes(20000, Qt::Uninitialized);
    // The pattern repeats after 251 bytes, which does not divide 16384: byte 16384 is 69 while
    // byte 0 is 0. A block displaced by one staging length therefore changes the content.
    for (int i = 0; i < longBytes.size(); ++i)
        longBytes[i] = char(i % 251);
    const QStringList strings { QStringLiteral("Grüße"), QString(), QString(QLatin1String("")),
                                QStringLiteral("end") };
    // One chunk of 6000 characters stays below the staging size at one or two bytes per character,
    // while the four together exceed it, so the limit is crossed between or inside elements of the
    // list.
    const QString chunk(6000, QLatin1Char('s'));
    const QStringList longStrings { chunk, chunk, chunk, chunk };

    // Two values share one key here, and the conversion to QVariantMap keeps both. A stream that
    // wrote one value per key would lose an entry.
    QMultiMap<QString, QVariant> multiMap;
    multiMap.insert(QStringLiteral("key"), 1);
    multiMap.insert(QStringLiteral("key"), QStringLiteral("two"));
    multiMap.insert(QStringLiteral("other"), QVariant());
    QMultiHash<QString, QVariant> multiHash;
    multiHash.insert(QStringLiteral("key"), 1.5);
    multiHash.insert(QStringLiteral("key"), QByteArray("two"));
    multiHash.insert(QStringLiteral("more"), QVariantList { 1, 2 });
    const QVariantList nested { 1,
                                QStringLiteral("a"),
                                QVariantList { QVariantMap(multiMap), QVariantHash(multiHash),
                                               QVariantList() },
                                QByteArray(),
                                QVariant(),
                                QString() };

    // Half an hour before Berlin's clocks move from 02:00 to 03:00 on that day, so the offset is
    // still one hour and the instant is 00:30:15.250 UTC.
    const QDateTime zoned(QDate(2024, 3, 31), QTime(1, 30, 15, 250),
                          QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    // The offset of 19800 seconds is 5 hours 30 minutes, which puts the instant at 18:29 UTC. The
    // zone is defined by these arguments and not by the system's time zone database.
    const QDateTime customZoned(QDate(1999, 12, 31), QTime(23, 59),
                                QTimeZone(QByteArrayLiteral("Vorn/Test"), 19800,
                                          QStringLiteral("Test Time"), QStringLiteral("TT")));

    const Sample sample { -7, QStringLiteral("sample"), QByteArrayLiteral("#!") };
    // The arguments include a Sample, so its direct device write also happens deep inside a larger
    // value.
    const Vorn::CallSlotRequest request(
        QByteArrayLiteral("object-1"), QByteArrayLiteral("call-9"), QByteArrayLiteral("run(int)"),
        { 42, QStringLiteral("argument"), QVariant::fromValue(sample), nested }, QByteArray());

    QTest::newRow("int") << QVariant(-123456) << false;
    QTest::newRow("int in a variant") << QVariant(-123456) << true;
    QTest::newRow("double in a variant") << QVariant(3.25) << true;
    // Only wrapped, since writeValue and readValue have no case for bool.
    QTest::newRow("bool in a variant") << QVariant(true) << true;
    QTest::newRow("null string") << QVariant(QString()) << false;
    QTest::newRow("empty string") << QVariant(QString(QLatin1String(""))) << false;
    QTest::newRow("string") << QVariant(QStringLiteral("Grüße")) << false;
    QTest::newRow("null string in a variant") << QVariant(QString()) << true;
    QTest::newRow("null byte array") << QVariant(QByteArray()) << false;
    QTest::newRow("empty byte array") << QVariant(QByteArray("")) << false;
    QTest::newRow("byte array") << QVariant(QByteArray("a\0b", 3)) << false;
    QTest::newRow("string longer than the staging area") << QVariant(longText) << false;
    QTest::newRow("long string in a variant") << QVariant(longText) << true;
    QTest::newRow("byte array longer than the staging area") << QVariant(longBytes) << false;
    QTest::newRow("string list") << QVariant(strings) << false;
    QTest::newRow("string list in a variant") << QVariant(strings) << true;
    QTest::newRow("string list across the staging area") << QVariant(longStrings) << false;
    QTest::newRow("nested list") << QVariant(nested) << false;
    QTest::newRow("nested list in a variant") << QVariant(nested) << true;
    QTest::newRow("map with multi-entries") << QVariant(QVariantMap(multiMap)) << false;
    QTest::newRow("hash with multi-entries") << QVariant(QVariantHash(multiHash)) << false;
    QTest::newRow("scalars across the staging area") << QVariant(manyIntegers()) << false;
    QTest::newRow("date-time in a time zone") << QVariant(zoned) << false;
    QTest::newRow("date-time in a time zone in a variant") << QVariant(zoned) << true;
    QTest::newRow("date-time in a custom time zone") << QVariant(customZoned) << false;
    QTest::newRow("custom type") << QVariant::fromValue(sample) << false;
    QTest::newRow("custom type in a variant") << QVariant::fromValue(sample) << true;
    // The plain 5 between two samples checks that bytes from the stream and bytes written straight
    // to the device keep their order when they alternate.
    QTest::newRow("custom types in a list")
        << QVariant(QVariantList { QVariant::fromValue(sample), 5, QVariant::fromValue(sample) })
        << true;
    QTest::newRow("call slot request") << QVariant::fromValue(request) << false;
    QTest::newRow("call slot request in a variant") << QVariant::fromValue(request) << true;
}

void tst_DataStreamFastPath::writesTheSameBytesOnQBufferAndSubclass()
{
    QFETCH(QVariant, value);
    QFETCH(bool, wrapped);

    const Outcome plain = write(QBuffer(), value, wrapped);
    // DerivedBuffer has no Q_OBJECT, so its meta-object still names QBuffer, and warnings that
    // print the class name can compare equal.
    const Outcome derived = write(DerivedBuffer(), value, wrapped);
    QVERIFY2(plain == derived, qPrintable(describe(plain, derived)));
    // Equality alone would also hold if both writes failed in the same way, hence the separate
    // checks for success and for content.
    QVERIFY2(plain.status, qPrintable(plain.messages.join(QLatin1Char('\n'))));
    QVERIFY(!plain.bytes.isEmpty());
}

void tst_DataStreamFastPath::readsEveryPrefixTheSameOnQBufferAndSubclass()
{
    QFETCH(QVariant, value);
    QFETCH(bool, wrapped);

    const QByteArray bytes = write(QBuffer(), value, wrapped).bytes;
    const int type = value.userType();
    for (const int length : prefixLengths(bytes.size())) {
        const QByteArray input = bytes.left(length);
        const Outcome plain = read(QBuffer(), input, type, wrapped);
        const Outcome derived = read(DerivedBuffer(), input, type, wrapped);
        QVERIFY2(plain == derived,
                 qPrintable(QStringLiteral("reading %1 of %2 bytes: %3")
                                .arg(length)
                                .arg(bytes.size())
                                .arg(describe(plain, derived))));
        // A shorter prefix only has to behave alike on both devices. The full input must also
        // succeed and, encoded again on the generic path, give the bytes first written to the
        // QBuffer.
        if (length == bytes.size()) {
            QVERIFY(plain.status);
            QCOMPARE(plain.bytes, bytes);
        }
    }
}

void tst_DataStreamFastPath::failedWriteLeavesTheSameStateOnQBufferAndSubclass()
{
    QFETCH(QVariant, value);
    QFETCH(bool, wrapped);

    const QByteArray held("held");
    // Neither mode accepts writes: the first buffer is open only for reading, the second is never
    // opened.
    for (const QIODevice::OpenMode mode : { QIODevice::ReadOnly, QIODevice::NotOpen }) {
        QBuffer plainBuffer;
        DerivedBuffer derivedBuffer;
        // The cast gives both list elements the type QBuffer*, without which the list's type could
        // not be deduced.
        for (QBuffer* buffer : { &plainBuffer, static_cast<QBuffer*>(&derivedBuffer) }) {
            buffer->setData(held);
            if (mode != QIODevice::NotOpen)
                buffer->open(mode);
        }
        const Outcome plain = writeTo(plainBuffer, value, wrapped);
        const Outcome derived = writeTo(derivedBuffer, value, wrapped);
        QVERIFY2(
            plain == derived,
            qPrintable(
                QStringLiteral("open mode %1: %2").arg(int(mode)).arg(describe(plain, derived))));
        QVERIFY(!plain.status);
        QCOMPARE(plain.bytes, held);
        // One failed operation logs exactly one warning, however many values it contains.
        QCOMPARE(plain.messages.size(), 1);
    }

    // The stream fails in the middle of one batched operation: it must still hand over what it
    // wrote before.
    const QVariantList failingLists[] = {
        { value, QVariant::fromValue(FastPathTest::Unstreamable()), value },
        { value, QVariant::fromValue(FastPathTest::Closer()), value },
    };
    // The lists are written as variants, so the failing element sits between two good copies of
    // the value. The number of warnings is not fixed here, only that there is at least one.
    for (const QVariantList& list : failingLists) {
        const Outcome plain = write(QBuffer(), list, true);
        const Outcome derived = write(DerivedBuffer(), list, true);
        QVERIFY2(plain == derived,
                 qPrintable(QStringLiteral("list with %1: %2")
                                .arg(QString::fromLatin1(list.at(1).typeName()),
                                     describe(plain, derived))));
        QVERIFY(!plain.status);
        QVERIFY(!plain.messages.isEmpty());
    }

    // A device that stops taking bytes part-way keeps exactly those it took.
    const QByteArray full = write(QBuffer(), value, wrapped).bytes;
    // For an encoding of 40 bytes the limits are 0, 1, 9, 20, 16387 and 39. The 16387 is skipped,
    // because a device with room for everything would not refuse anything.
    for (const qint64 limit : { qint64(0), qint64(1), qint64(9), qint64(full.size() / 2),
                                stagingCapacity + 3, qint64(full.size() - 1) }) {
        if (limit >= full.size())
            continue;
        const Outcome refused = write(RefusingBuffer(limit), value, wrapped);
        QVERIFY2(!refused.status, qPrintable(QStringLiteral("limit %1").arg(limit)));
        // The comparison with the exact prefix also catches bytes that are stored after the
        // refusal or out of order.
        QVERIFY2(refused.bytes == full.left(int(limit)),
                 qPrintable(QStringLiteral("limit %1: %2")
                                .arg(limit)
                                .arg(firstDifference(refused.bytes, full.left(int(limit))))));
    }
}

void tst_DataStreamFastPath::emitsBytesWrittenOnQBuffer()
{
    QFETCH(QVariant, value);
    QFETCH(bool, wrapped);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The spy is connected before the write so that it sees the signals the write causes.
    QSignalSpy spy(&buffer, &QIODevice::bytesWritten);
    const Outcome outcome = writeTo(buffer, value, wrapped);
    QVERIFY(outcome.status);
    // QBuffer emits bytesWritten later from the event loop, so the check has to wait while events
    // are processed.
    QTRY_VERIFY(!spy.isEmpty());
    qint64 reported = 0;
    // The bytes may be reported in one emission or several, so only their sum is compared with the
    // size of the buffer.
    for (const QList<QVariant>& emission : qAsConst(spy))
        reported += emission.at(0).toLongLong();
    QCOMPARE(reported, qint64(outcome.bytes.size()));
}

// Creates a QCoreApplication, which supplies the event loop the signal test needs, without
// requiring a display.
QTEST_GUILESS_MAIN(tst_DataStreamFastPath)
#include "tst_datastreamfastpath.moc"
