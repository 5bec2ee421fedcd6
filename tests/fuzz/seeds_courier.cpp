// Writes the seed corpus of the courier fuzz target: well-formed hellos and replies, followed by
// frames of serialised values, plain and compressed, and sends, for both roles of the courier.
//
//     seeds_courier <folder>

#include "CourierFuzzing.h"
#include "FuzzSupport.h"
#include "SharedDataStream.h"

#include "CallSlotRequest.h"
#include "Message.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

using namespace CourierFuzzing;

namespace {

// Builds fuzz inputs by joining bytes: one setup byte, a record with the handshake JSON, then
// records whose mode accompanies their payload. Seeds for the client role open with hello() and
// those for the server role with reply(), so the setup byte and the handshake have to be chosen
// together. The small builders feed main(), which lists the seeds by name and writes them through
// one folder object. A value that cannot be serialised becomes an empty array here, so its record
// is still made, only without content.
QByteArray serialised(const QVariant& value)
{
    return Vorn::Fuzz::writtenValue(value).value_or(QByteArray());
}

// Repeating one character gives a token of fixed length, 128 characters. hello() passes 'a' and
// reply() 'b', which keeps the tokens of the two sides different.
QString token(char digit)
{
    return QString(128, QLatin1Char(digit));
}

// QJsonObject keeps its keys sorted, so the order in which the callers list them does not affect
// the bytes, and the same arguments give the same seed on each run.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The algorithm travels as the number of its enum value, 2 for Sha1 and 4 for Sha256. Unlike
// reply(), this object also carries the two compression settings.
QByteArray hello(bool compress, int compressMinSizeInBytes,
                 int hmacAlgorithm = QCryptographicHash::Sha1, int dataStreamVersion = 1)
{
    return json(
        QJsonObject { { QStringLiteral("dataStreamVersion"), dataStreamVersion },
                      { QStringLiteral("hmacAlgorithm"), hmacAlgorithm },
                      { QStringLiteral("token"), token('a') },
                      { QStringLiteral("compress"), compress },
                      { QStringLiteral("compressMinSizeInBytes"), compressMinSizeInBytes } });
}

// Has no compression keys: for the server role those settings come from the setup byte instead.
QByteArray reply(int hmacAlgorithm = QCryptographicHash::Sha1, int dataStreamVersion = 1)
{
    return json(QJsonObject { { QStringLiteral("dataStreamVersion"), dataStreamVersion },
                              { QStringLiteral("hmacAlgorithm"), hmacAlgorithm },
                              { QStringLiteral("token"), token('b') } });
}

// Packs the options into one byte. For example, setup(true, true, 0, 3) sets the two server bits
// and the compress bit, and puts 3 into the inflate cap field. The indexes are shifted in without
// a mask, so one too wide for its field would change neighbouring bits or be cut off by quint8.
quint8 setup(bool serverRole, bool compress = false, int minSizeIndex = 0, int capIndex = 0)
{
    // A server's courier knows the socket beneath its WebSocket.
    return quint8((serverRole ? Setup::serverRole | Setup::transportSocket : 0)
                  | (compress ? Setup::compress : 0) | (minSizeIndex << Setup::compressMinSizeShift)
                  | (capIndex << Setup::inflateCapShift));
}

// Values of the kinds a connection carries.
QList<QByteArray> values()
{
    // 32 digits and an 8-digit tail make 40 characters. The same id serves as messenger, object
    // and slot call id, as only the form of the message matters here.
    const QByteArray id = QByteArray(32, '1') + "00000001";
    return {
        serialised(5),
        serialised(QStringLiteral("text")),
        serialised(QByteArray(300, 'x')),
        serialised(QVariantList { 1, QStringLiteral("two"), 3.5 }),
        serialised(QVariant::fromValue(Vorn::Message(
            id, QVariant::fromValue(Vorn::CallSlotRequest(id, id, "1add(int)", { 1 }, {}))))),
    };
}

// Makes one record per entry of values(), all in the same mode, so a new value there reaches every
// seed that uses frames().
QByteArray frames(quint8 mode)
{
    QByteArray result;
    for (const QByteArray& value : values())
        result += record(mode, value);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Vorn::Fuzz::SeedFolder folder(argc, argv);
    const QByteArray value = serialised(QStringLiteral("value"));
    // A run of 2000 equal bytes compresses to very little but inflates to its full size again,
    // which makes it the counterpart of the short value in the inflate cap seed.
    const QByteArray large = serialised(QByteArray(2000, 'z'));
    // Each entry starts with char(setup(...)), which makes the first + a QByteArray concatenation.
    // Likewise '\0' + value prepends one real zero byte, where the literal "\0" would add nothing.
    // In client-flag-and-payload that leading byte is 0 before the plain value, 1 before zlib
    // data, once whole and once cut to six bytes, and 2 before a plain value.
    const QList<QPair<QString, QByteArray>> seeds {
        { QStringLiteral("client-plain"),
          char(setup(false)) + record(2 << queuedValuesShift, hello(false, 1024))
              + frames(PlainFrame) + frames(SendValue) },
        { QStringLiteral("client-compressed"),
          char(setup(false)) + record(0, hello(true, 16)) + frames(CompressedFrame)
              + frames(SendValue) },
        { QStringLiteral("client-sha256"),
          char(setup(false)) + record(0, hello(false, 0, QCryptographicHash::Sha256, 7))
              + frames(PlainFrame) + frames(SendValue) },
        { QStringLiteral("client-flag-and-payload"),
          char(setup(false)) + record(0, hello(true, 0)) + record(AuthenticFrame, '\0' + value)
              + record(AuthenticFrame, '\1' + zlibCompressed(value))
              + record(AuthenticFrame, '\1' + zlibCompressed(value).left(6))
              + record(AuthenticFrame, '\2' + value) },
        { QStringLiteral("client-wrong-mac"),
          char(setup(false)) + record(0, hello(false, 0)) + record(PlainFrame, value)
              + record(WrongMacFrame | (5 << positionShift), '\0' + value) },
        { QStringLiteral("client-upper-case-mac"),
          char(setup(false)) + record(0, hello(false, 0))
              + record(UpperCaseMacFrame, '\0' + value) },
        { QStringLiteral("client-text"),
          char(setup(false)) + record(0, hello(false, 0)) + record(TextMessage, "text") },
        { QStringLiteral("client-text-hello"),
          char(setup(false)) + record(handshakeAsText, hello(false, 0)) },
        { QStringLiteral("server-plain"),
          char(setup(true)) + record(3 << queuedValuesShift, reply()) + frames(PlainFrame)
              + frames(SendValue) },
        { QStringLiteral("server-compressed"),
          char(setup(true, true, 3)) + record(0, reply()) + frames(CompressedFrame)
              + frames(SendValue) },
        { QStringLiteral("server-never-compresses"),
          char(setup(true, true, 6)) + record(0, reply(QCryptographicHash::Sha512))
              + frames(SendValue) },
        { QStringLiteral("server-inflate-cap"),
          char(setup(true, true, 0, 3)) + record(0, reply()) + record(CompressedFrame, value)
              + record(CompressedFrame, large) },
        { QStringLiteral("server-raw-frame"),
          char(setup(true)) + record(0, reply())
              + record(RawFrame, QByteArray(40, 'a') + '\0' + value) },
    };
    for (const auto& seed : seeds)
        folder.write(seed.first, seed.second);
    return folder.exitCode();
}
