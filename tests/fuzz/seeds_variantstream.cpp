// Writes one QVariant per file, through the stream's own writer, for the variant stream target:
// every kind of value the stream carries, nested containers and the protocol's messages.

#include "FuzzSupport.h"
#include "SharedDataStream.h"

#include "CallSlotRequest.h"
#include "ErrorInfo.h"
#include "Message.h"

#include <QBitArray>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <qfloat16.h>

#include <limits>
#include <utility>
#include <vector>

namespace {

// Pairs each value with the name its seed is written under, which also identifies it when the
// writer refuses it. Whatever is added here must be a value the stream's writer accepts, because
// main gives up at the first refusal; encodings the writer won't produce belong in main's table of
// raw bytes.
std::vector<std::pair<QString, QVariant>> seedValues()
{
    // A leap day combined with 999, the largest millisecond a QTime can hold.
    const QDateTime utc(QDate(2024, 2, 29), QTime(23, 59, 58, 999), Qt::UTC);
    // Serves both the "list" and the "message" seed, so a change here alters both. The byte array
    // needs its explicit length 2: it begins with a zero byte, and without the length QByteArray
    // would stop there and be empty.
    const QVariantList nested {
        1, QStringLiteral("two"), QVariantList { 3.5, QVariant(), QByteArray("\0\1", 2) },
        QVariantMap { { QStringLiteral("inner"), QVariantList { true, false } } }
    };
    // The C++ type of each value decides which type the QVariant holds, so the explicit
    // fromValue<long>, <short> or <char> must stay for those types to be covered. Numbers are
    // picked to need their type: 60000 exceeds a short's 32767, and 4000000000 an int's
    // 2147483647. The length 10 counts a zero byte, 0xff and the eight characters of " payload".
    // Thirteen bits do not fill whole bytes: two are needed, with three bits left over. The string
    // list holds a null and an empty string side by side, and 5400 seconds are the 1:30 hours of
    // the custom zone's id.
    return {
        { QStringLiteral("invalid"), QVariant() },
        { QStringLiteral("bool"), QVariant(true) },
        { QStringLiteral("int"), QVariant(-42) },
        { QStringLiteral("uint"), QVariant(4000000000u) },
        { QStringLiteral("longlong"), QVariant(std::numeric_limits<qlonglong>::min()) },
        { QStringLiteral("ulonglong"), QVariant(std::numeric_limits<qulonglong>::max()) },
        { QStringLiteral("long"), QVariant::fromValue<long>(-7) },
        { QStringLiteral("ulong"), QVariant::fromValue<ulong>(7) },
        { QStringLiteral("short"), QVariant::fromValue<short>(-300) },
        { QStringLiteral("ushort"), QVariant::fromValue<ushort>(60000) },
        { QStringLiteral("char"), QVariant::fromValue<char>('x') },
        { QStringLiteral("schar"), QVariant::fromValue<signed char>(-1) },
        { QStringLiteral("uchar"), QVariant::fromValue<uchar>(255) },
        { QStringLiteral("double"), QVariant(3.141592653589793) },
        { QStringLiteral("float"), QVariant(1.5f) },
        { QStringLiteral("qfloat16"), QVariant::fromValue(qfloat16(0.25f)) },
        { QStringLiteral("qchar"), QVariant(QChar(0x263A)) },
        { QStringLiteral("string"), QVariant(QStringLiteral("gr\u00FC\u00DFe \U0001F600")) },
        { QStringLiteral("string-null"), QVariant(QString()) },
        { QStringLiteral("bytearray"), QVariant(QByteArray("\x00\xff payload", 10)) },
        { QStringLiteral("stringlist"), QVariant(QStringList { "a", QString(), "" }) },
        { QStringLiteral("bytearraylist"),
          QVariant::fromValue(QByteArrayList { "one", QByteArray(), "three" }) },
        { QStringLiteral("list"), QVariant(nested) },
        { QStringLiteral("map"),
          QVariant(QVariantMap { { "b", 2 }, { "a", QVariantMap { { "c", QVariant() } } } }) },
        { QStringLiteral("hash"), QVariant(QVariantHash { { "key", QStringLiteral("value") } }) },
        { QStringLiteral("bitarray"), QVariant(QBitArray(13, true)) },
        { QStringLiteral("date"), QVariant(QDate(1969, 7, 20)) },
        { QStringLiteral("time"), QVariant(QTime(12, 30, 15, 250)) },
        { QStringLiteral("datetime-utc"), QVariant(utc) },
        { QStringLiteral("datetime-local"), QVariant(QDateTime(QDate(2000, 1, 1), QTime(0, 0))) },
        { QStringLiteral("datetime-offset"),
          QVariant(QDateTime(QDate(2010, 6, 1), QTime(8, 0), Qt::OffsetFromUTC, -5 * 3600)) },
        { QStringLiteral("datetime-zone"),
          QVariant(QDateTime(QDate(2021, 3, 28), QTime(1, 30),
                             QTimeZone(QByteArrayLiteral("Europe/Berlin")))) },
        { QStringLiteral("datetime-custom-zone"),
          QVariant(QDateTime(QDate(2022, 12, 24), QTime(18, 0),
                             QTimeZone(QByteArrayLiteral("UTC+01:30"), 5400,
                                       QStringLiteral("Custom"), QStringLiteral("CST"),
                                       QLocale::Germany, QStringLiteral("a comment")))) },
        { QStringLiteral("url"), QVariant(QUrl(QStringLiteral("vorns://host:9/p?q=1#f"))) },
        { QStringLiteral("locale"), QVariant(QLocale(QLocale::German, QLocale::Switzerland)) },
        { QStringLiteral("uuid"),
          QVariant(QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"))) },
        { QStringLiteral("regularexpression"),
          QVariant(QRegularExpression(QStringLiteral("^a(b+)?$"),
                                      QRegularExpression::CaseInsensitiveOption)) },
        { QStringLiteral("nullptr"), QVariant::fromValue(nullptr) },
        { QStringLiteral("errorinfo"),
          QVariant::fromValue(Vorn::makeErrorInfo(Vorn::InvalidMessageError)) },
        { QStringLiteral("message"),
          QVariant::fromValue(Vorn::Message("messenger-1", QVariant(nested))) },
        { QStringLiteral("callslotrequest"),
          QVariant::fromValue(Vorn::CallSlotRequest("object-1", "call-1", "add(int,int)",
                                                    { QVariant(2), QVariant(3) }, QByteArray())) },
    };
}

} // namespace

// Stops with 1 at the first value the writer refuses; seeds handed to the folder before that are
// not taken back, and the raw ones are then never reached.
int main(int argc, char** argv)
{
    Vorn::Fuzz::SeedFolder folder(argc, argv);
    // Both names refer into the vector that seedValues returns, which the loop keeps alive until
    // it ends.
    for (const auto& [name, value] : seedValues()) {
        const std::optional<QByteArray> bytes = Vorn::Fuzz::writtenValue(value);
        // Tests whether there is a result at all, not whether it has any bytes: an empty byte
        // array would still count as written.
        if (!bytes) {
            std::fprintf(stderr, "the stream did not write the seed %s\n", qUtf8Printable(name));
            return 1;
        }
        folder.write(name, *bytes);
    }
    // Reals the writer refuses, as a peer might still send them, and a finite double beyond a
    // float's range, which reads into a float as infinity.
    const char* const unwritable[][2] = {
        { "double-nan", "00000006 01 00 7ff80000 00000000" },
        { "double-infinity", "00000006 01 00 fff00000 00000000" },
        { "float-beyond-range", "00000026 01 00 7fefffff ffffffff" },
        { "list-float-beyond-range",
          "00000009 01 00 00000000 00000001 00000026 01 00 c7f00000 00000000" },
    };
    // Goes round writtenValue, so nothing here checks these bytes against the stream's format; a
    // change of that format means editing them by hand. The spaces only group the digits: the 28
    // hex digits of "double-nan" become 14 bytes. The QByteArray made from the literal is a copy
    // that replace can modify.
    for (const auto& [name, bytes] : unwritable)
        folder.write(QString::fromLatin1(name),
                     QByteArray::fromHex(QByteArray(bytes).replace(' ', "")));
    // Asked for only after the last write, since the results of the single writes are not looked
    // at above.
    return folder.exitCode();
}
