// Known-answer vectors of the wire: every message type, a slot call with several argument types,
// both kinds of slot answer, the handshake texts and an uncompressed and a compressed frame. The
// hex strings were written down once from a build whose bytes were checked by the protocol tests;
// they are not recomputed here, so any change of the bytes a peer sees fails this test.

#include "CourierTestSupport.h"

#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectedSignalEmittedEvent.h"
#include "ConnectionRequest.h"
#include "ConnectionResponse.h"
#include "CreateEndpointRequest.h"
#include "CreateEndpointResponse.h"
#include "DataStream.h"
#include "DisconnectionRequest.h"
#include "DisconnectionResponse.h"
#include "ErrorInfo.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiateQObjectResponse.h"
#include "InstantiatedQObjectDestroyedEvent.h"
#include "Message.h"
#include "MessageAuthenticator.h"
#include "MessengerFinishedRequest.h"
#include "MessengerFinishedResponse.h"

#include <QBuffer>
#include <QtTest>

using namespace Vorn;
using namespace CourierTest;

namespace {

// The five ids are 40 hex characters long and differ from one another, so a class that swaps two
// of its id fields gives other bytes. Their characters are part of the vectors below: a change to
// one of them breaks the rows that use it.
const QByteArray objectId = "0123456789abcdef0123456789abcdef01234567";
const QByteArray slotCallId = "fedcba9876543210fedcba9876543210fedcba98";
const QByteArray connectionId = "00112233445566778899aabbccddeeff00112233";
const QByteArray messengerId = "a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9";
const QByteArray endpointId = "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c";

// Ten arguments, each of a different QVariant type, in the order the vectors repeat. The casts
// matter: int(-2) keeps a negative 32-bit value, and qlonglong(1) << 40 is shifted as a 64-bit
// number, 1099511627776, which no int could hold. The string list ends in a null QString, so a
// null element passes through the stream beside a filled one.
QVector<QVariant> severalArguments()
{
    QVariantMap map;
    map.insert(QStringLiteral("k"), 7);
    return { QVariant(int(-2)),
             QVariant(QStringLiteral("ab")),
             QVariant(1.5),
             QVariant(true),
             QVariant(QByteArray("xy")),
             QVariant(qlonglong(1) << 40),
             QVariant(QStringList { QStringLiteral("a"), QString() }),
             QVariant(QVariantList { 3, QStringLiteral("c") }),
             QVariant(map),
             QVariant::fromValue(makeErrorInfo(ConnectionDroppedError)) };
}

// Shared by three rows: the bare request, the request inside a Message and the compressed frame.
// The leading 1 is the code that Qt's SLOT() macro puts before a slot signature. The signature
// names two parameters while ten arguments go along, which does no harm here because the request
// is only serialised and no slot is called.
CallSlotRequest slotCall()
{
    return CallSlotRequest(objectId, slotCallId, "1setValues(int,QString)", severalArguments(),
                           QByteArray());
}

// Used on its own and again inside the ConnectionResponse row, so both vectors change when a value
// here does. The signal text starts with 2 and the slot text with 1, as the SIGNAL() and SLOT()
// macros write them.
ConnectionRequest connectionRequest()
{
    return ConnectionRequest(connectionId, objectId, "2valueChanged(int)", slotCallId,
                             "1setValue(int)");
}

InstantiateQObjectRequest instantiationRequest()
{
    return InstantiateQObjectRequest("Counter", objectId, QUrl(QStringLiteral("vorn://host:1/c")),
                                     QVariant(QStringLiteral("arg")));
}

// Streams through a QVariant, so the result holds the type information that QVariant adds as well
// as the fields of the message. That is why one helper can serve every row.
QByteArray serialised(const QVariant& value)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    DataStream stream(&buffer);
    stream << value;
    // status() is tested as true for success. A failed write gives the text "failed", whose hex is
    // 6661696c6564, so the comparison in the calling test fails visibly and never matches on
    // half-written bytes.
    return stream.status() ? bytes : QByteArray("failed");
}

QVariant deserialised(const QByteArray& bytes)
{
    // QBuffer takes a pointer to a QByteArray it may change, so the constant input needs a copy of
    // its own. The copy has to live as long as the buffer reads from it.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    QVariant value;
    stream >> value;
    // Both conditions guard the result: a stream that failed, for example on input that is too
    // short, and one that left bytes over each give an invalid QVariant. Without atEnd(), a vector
    // with extra bytes behind a complete value would still pass.
    return stream.status() && buffer.atEnd() ? value : QVariant();
}

// The token that the hand-played end sends, and the frames then asked of the server's courier.
const QString replyToken = tokenOf('b');

} // namespace

// Keeps no members, so the tests do not depend on one another. Qt Test calls the slot with the
// suffix _data before the test of the same name; two of the four data slots only forward to
// another one, so each table of vectors feeds two tests.
class tst_WireBytes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void messageBytesAreUnchanged_data();
    void messageBytesAreUnchanged();
    void knownBytesReadBackToTheSameBytes_data();
    void knownBytesReadBackToTheSameBytes();
    void courierFramesCarryKnownBytes_data();
    void courierFramesCarryKnownBytes();
    void knownKeyGivesKnownFrameMacs_data();
    void knownKeyGivesKnownFrameMacs();
    void handshakeTextsAreUnchanged();
};

void tst_WireBytes::initTestCase()
{
    // A QVariant writes a user type under its name and looks that name up again when it is read,
    // so ErrorInfo has to be registered before the first row is streamed. Qt Test runs this slot
    // once, ahead of the data slots.
    qRegisterMetaType<ErrorInfo>();
    ErrorInfo();
    DataStream stream(nullptr);
}

// The message column is a QVariant so that one table can hold values of different classes; QFETCH
// asks for exactly the type declared here. Add a new message type to this table and it is checked
// for writing and for reading back.
void tst_WireBytes::messageBytesAreUnchanged_data()
{
    QTest::addColumn<QVariant>("message");
    QTest::addColumn<QByteArray>("hex");

    // The default-made ErrorInfo goes with the answers that report success. The two others carry
    // different error codes, so the failure rows also pin the numbers behind those codes:
    // renumbering the error enumeration would change the bytes.
    const ErrorInfo noError;
    const ErrorInfo notFound = makeErrorInfo(RemoteObjectNotFoundError);
    const ErrorInfo slotMissing = makeErrorInfo(RemoteSlotNotFoundError);

    QTest::newRow("Message")
        << QVariant::fromValue(Message(messengerId, QVariant(5)))
        << QByteArray(
               "ffffffff0100000000000000000d566f726e3a3a4d65737361676500000000000000286130623163"
               "32643365346635613662376338643965306631613262336334643565366637613862390000000201"
               "0000000005");
    // Here the payload is itself a user type inside a QVariant, unlike the plain int 5 above, so
    // the row covers one message class nested in another, with the ErrorInfo argument nested once
    // more inside that.
    QTest::newRow("Message carrying a slot call")
        << QVariant::fromValue(Message(messengerId, QVariant::fromValue(slotCall())))
        << QByteArray(
               "ffffffff0100000000000000000d566f726e3a3a4d65737361676500000000000000286130623163"
               "3264336534663561366237633864396530663161326233633464356536663761386239ffffffff01"
               "000000000000000015566f726e3a3a43616c6c536c6f745265717565737400000000000000283031"
               "32333435363738396162636465663031323334353637383961626364656630313233343536370000"
               "00000000002866656463626139383736353433323130666564636261393837363534333231306665"
               "64636261393800000000000000173173657456616c75657328696e742c51537472696e6729000000"
               "000000000a000000020100fffffffe0000000a01000000000000000002006100620000000601003f"
               "f8000000000000000000010100010000000c01000000000000000002787900000004010000000100"
               "000000000000000b0100000000000000000200000000000000010061ffffffffffffffff00000009"
               "01000000000000000002000000020100000000030000000a01000000000000000001006300000008"
               "010000000000000000010000000000000001006b00000002010000000007ffffffff010000000000"
               "0000000f566f726e3a3a4572726f72496e666f0000000200000019ffffffffffffffff");
    QTest::newRow("MessengerFinishedRequest")
        << QVariant::fromValue(MessengerFinishedRequest(messengerId))
        << QByteArray(
               "ffffffff0100000000000000001e566f726e3a3a4d657373656e67657246696e6973686564526571"
               "75657374000000000000002861306231633264336534663561366237633864396530663161326233"
               "633464356536663761386239");
    QTest::newRow("MessengerFinishedResponse")
        << QVariant::fromValue(MessengerFinishedResponse(messengerId))
        << QByteArray(
               "ffffffff0100000000000000001f566f726e3a3a4d657373656e67657246696e6973686564526573"
               "706f6e73650000000000000028613062316332643365346635613662376338643965306631613262"
               "33633464356536663761386239");
    QTest::newRow("CallSlotRequest without arguments")
        << QVariant::fromValue(CallSlotRequest(objectId, slotCallId, "1reset()", {}, QByteArray()))
        << QByteArray(
               "ffffffff01000000000000000015566f726e3a3a43616c6c536c6f74526571756573740000000000"
               "00002830313233343536373839616263646566303132333435363738396162636465663031323334"
               "35363700000000000000286665646362613938373635343332313066656463626139383736353433"
               "3231306665646362613938000000000000000831726573657428290000000000000000ffffffffff"
               "ffffff");
    QTest::newRow("CallSlotRequest with several argument types")
        << QVariant::fromValue(slotCall())
        << QByteArray(
               "ffffffff01000000000000000015566f726e3a3a43616c6c536c6f74526571756573740000000000"
               "00002830313233343536373839616263646566303132333435363738396162636465663031323334"
               "35363700000000000000286665646362613938373635343332313066656463626139383736353433"
               "323130666564636261393800000000000000173173657456616c75657328696e742c51537472696e"
               "6729000000000000000a000000020100fffffffe0000000a01000000000000000002006100620000"
               "000601003ff8000000000000000000010100010000000c0100000000000000000278790000000401"
               "0000000100000000000000000b0100000000000000000200000000000000010061ffffffffffffff"
               "ff0000000901000000000000000002000000020100000000030000000a0100000000000000000100"
               "6300000008010000000000000000010000000000000001006b00000002010000000007ffffffff01"
               "00000000000000000f566f726e3a3a4572726f72496e666f0000000200000019ffffffffffffffff");
    // The last constructor argument is filled only in this row; the other slot calls pass an empty
    // QByteArray there. The single argument 9 keeps the vector short, since the argument types are
    // covered by the row above.
    QTest::newRow("CallSlotRequest for a connected signal")
        << QVariant::fromValue(
               CallSlotRequest(objectId, slotCallId, "1setValue(int)", { 9 }, connectionId))
        << QByteArray(
               "ffffffff01000000000000000015566f726e3a3a43616c6c536c6f74526571756573740000000000"
               "00002830313233343536373839616263646566303132333435363738396162636465663031323334"
               "35363700000000000000286665646362613938373635343332313066656463626139383736353433"
               "3231306665646362613938000000000000000e3173657456616c756528696e742900000000000000"
               "01000000020100000000090000000000000028303031313232333334343535363637373838393961"
               "61626263636464656566663030313132323333");
    QTest::newRow("CallSlotResponse with a result")
        << QVariant::fromValue(CallSlotResponse(true, objectId, slotCallId,
                                                QVariant(QStringLiteral("done")), noError))
        << QByteArray(
               "ffffffff01000000000000000016566f726e3a3a43616c6c536c6f74526573706f6e736501000000"
               "00000000283031323334353637383961626364656630313233343536373839616263646566303132"
               "33343536370000000000000028666564636261393837363534333231306665646362613938373635"
               "343332313066656463626139380000000a010000000000000000040064006f006e006500000000ff"
               "ffffff");
    // A void slot is answered with an invalid QVariant as its result. Compare the row above, where
    // the result is a string: success is true in both, so only the result tells them apart.
    QTest::newRow("CallSlotResponse of a void slot")
        << QVariant::fromValue(CallSlotResponse(true, objectId, slotCallId, QVariant(), noError))
        << QByteArray(
               "ffffffff01000000000000000016566f726e3a3a43616c6c536c6f74526573706f6e736501000000"
               "00000000283031323334353637383961626364656630313233343536373839616263646566303132"
               "33343536370000000000000028666564636261393837363534333231306665646362613938373635"
               "3433323130666564636261393800000000000100000000ffffffff");
    QTest::newRow("CallSlotResponse with an error")
        << QVariant::fromValue(
               CallSlotResponse(false, objectId, slotCallId, QVariant(), slotMissing))
        << QByteArray(
               "ffffffff01000000000000000016566f726e3a3a43616c6c536c6f74526573706f6e736500000000"
               "00000000283031323334353637383961626364656630313233343536373839616263646566303132"
               "33343536370000000000000028666564636261393837363534333231306665646362613938373635"
               "34333231306665646362613938000000000001000000020000000e");
    // This event is filled through its setters rather than by a constructor. slotCallId serves as
    // the receiver's id, so sender, receiver and connection have three different ids and a mix-up
    // between them shows in the bytes.
    ConnectedSignalEmittedEvent event;
    event.setConnectionId(connectionId);
    event.setSenderObjectId(objectId);
    event.setSignal("2valueChanged(int)");
    event.setReceiverObjectId(slotCallId);
    event.setSlot("1setValue(int)");
    event.setArguments({ 4 });
    QTest::newRow("ConnectedSignalEmittedEvent")
        << QVariant::fromValue(event)
        << QByteArray(
               "ffffffff01000000000000000021566f726e3a3a436f6e6e65637465645369676e616c456d697474"
               "65644576656e74000000000000002830303131323233333434353536363737383839396161626263"
               "63646465656666303031313232333300000000000000283031323334353637383961626364656630"
               "313233343536373839616263646566303132333435363700000000000000123276616c7565436861"
               "6e67656428696e742900000000000000286665646362613938373635343332313066656463626139"
               "3837363534333231306665646362613938000000000000000e3173657456616c756528696e742900"
               "0000000000000100000002010000000004");
    QTest::newRow("ConnectionRequest")
        << QVariant::fromValue(connectionRequest())
        << QByteArray(
               "ffffffff01000000000000000017566f726e3a3a436f6e6e656374696f6e52657175657374000000"
               "00000000283030313132323333343435353636373738383939616162626363646465656666303031"
               "31323233330000000000000028303132333435363738396162636465663031323334353637383961"
               "6263646566303132333435363700000000000000123276616c75654368616e67656428696e742900"
               "00000000000028666564636261393837363534333231306665646362613938373635343332313066"
               "65646362613938000000000000000e3173657456616c756528696e7429");
    // The response carries the whole request it answers, so a change to the fields of
    // ConnectionRequest breaks this vector and the one above. The CreateEndpoint and
    // InstantiateQObject pairs are built in the same way.
    QTest::newRow("ConnectionResponse")
        << QVariant::fromValue(ConnectionResponse(true, noError, connectionRequest()))
        << QByteArray(
               "ffffffff01000000000000000018566f726e3a3a436f6e6e656374696f6e526573706f6e73650100"
               "000000ffffffff000000000000002830303131323233333434353536363737383839396161626263"
               "63646465656666303031313232333300000000000000283031323334353637383961626364656630"
               "313233343536373839616263646566303132333435363700000000000000123276616c7565436861"
               "6e67656428696e742900000000000000286665646362613938373635343332313066656463626139"
               "3837363534333231306665646362613938000000000000000e3173657456616c756528696e7429");
    QTest::newRow("CreateEndpointRequest")
        << QVariant::fromValue(CreateEndpointRequest(endpointId, messengerId))
        << QByteArray(
               "ffffffff0100000000000000001b566f726e3a3a437265617465456e64706f696e74526571756573"
               "74000000000000002839663865376436633562346133393238313730366635653464336332623161"
               "30396638653764366300000000000000286130623163326433653466356136623763386439653066"
               "3161326233633464356536663761386239");
    // A refused answer: the flag is false and the ErrorInfo is filled, while the request is still
    // sent back in full. The ConnectionResponse row covers the opposite case, true with an empty
    // error.
    QTest::newRow("CreateEndpointResponse")
        << QVariant::fromValue(
               CreateEndpointResponse(false, makeErrorInfo(InvalidMessageError),
                                      CreateEndpointRequest(endpointId, messengerId)))
        << QByteArray(
               "ffffffff0100000000000000001c566f726e3a3a437265617465456e64706f696e74526573706f6e"
               "736500000000020000000b0000000000000028396638653764366335623461333932383137303666"
               "35653464336332623161303966386537643663000000000000002861306231633264336534663561"
               "366237633864396530663161326233633464356536663761386239");
    QTest::newRow("DisconnectionRequest")
        << QVariant::fromValue(DisconnectionRequest(connectionId, 2))
        << QByteArray(
               "ffffffff0100000000000000001a566f726e3a3a446973636f6e6e656374696f6e52657175657374"
               "00000000000000283030313132323333343435353636373738383939616162626363646465656666"
               "30303131323233330002");
    QTest::newRow("DisconnectionResponse")
        << QVariant::fromValue(DisconnectionResponse(connectionId))
        << QByteArray(
               "ffffffff0100000000000000001b566f726e3a3a446973636f6e6e656374696f6e526573706f6e73"
               "65000000000000002830303131323233333434353536363737383839396161626263636464656566"
               "663030313132323333");
    QTest::newRow("InstantiatedQObjectDestroyedEvent")
        << QVariant::fromValue(InstantiatedQObjectDestroyedEvent(objectId))
        << QByteArray(
               "ffffffff01000000000000000027566f726e3a3a496e7374616e746961746564514f626a65637444"
               "657374726f7965644576656e74000000000000002830313233343536373839616263646566303132"
               "333435363738396162636465663031323334353637");
    QTest::newRow("InstantiateQObjectRequest")
        << QVariant::fromValue(instantiationRequest())
        << QByteArray(
               "ffffffff0100000000000000001f566f726e3a3a496e7374616e7469617465514f626a6563745265"
               "71756573740000000000000007436f756e7465720000000000000028303132333435363738396162"
               "63646566303132333435363738396162636465663031323334353637000000000000000f766f726e"
               "3a2f2f686f73743a312f630000000a01000000000000000003006100720067");
    QTest::newRow("InstantiateQObjectResponse")
        << QVariant::fromValue(InstantiateQObjectResponse(false, notFound, instantiationRequest()))
        << QByteArray(
               "ffffffff01000000000000000020566f726e3a3a496e7374616e7469617465514f626a6563745265"
               "73706f6e736500000000020000000c0000000000000007436f756e74657200000000000000283031"
               "32333435363738396162636465663031323334353637383961626364656630313233343536370000"
               "00000000000f766f726e3a2f2f686f73743a312f630000000a010000000000000000030061007200"
               "67");
}

void tst_WireBytes::messageBytesAreUnchanged()
{
    QFETCH(QVariant, message);
    QFETCH(QByteArray, hex);
    // Compared as hex text, so that a mismatch can be read in the test output. toHex() writes
    // lower-case digits and the comparison is exact, so a vector has to be written in lower case
    // too.
    QCOMPARE(serialised(message).toHex(), hex);
}

void tst_WireBytes::knownBytesReadBackToTheSameBytes_data()
{
    messageBytesAreUnchanged_data();
}

// Checks reading in three steps: the vector is one whole value, it has the type of the row's
// message, and writing it again gives the same bytes. With messageBytesAreUnchanged pinning the
// writer, a field that is lost or altered while reading shows up in the last step.
void tst_WireBytes::knownBytesReadBackToTheSameBytes()
{
    QFETCH(QVariant, message);
    QFETCH(QByteArray, hex);
    const QVariant read = deserialised(QByteArray::fromHex(hex));
    QVERIFY2(read.isValid(), "the known bytes did not read as one whole value");
    // The type is compared first, so a vector that reads as another class is reported as such and
    // not as a long difference in hex.
    QCOMPARE(read.userType(), message.userType());
    QCOMPARE(serialised(read).toHex(), hex);
}

// Two tests read this table. courierFramesCarryKnownBytes uses the first three columns and makes
// its own key; knownKeyGivesKnownFrameMacs uses the last two. The MAC column therefore belongs to
// the fixed key and will not match a frame from a live handshake.
void tst_WireBytes::courierFramesCarryKnownBytes_data()
{
    QTest::addColumn<bool>("compress");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("flagAndPayloadHex");
    QTest::addColumn<QByteArray>("macUnderKnownKey");

    QTest::newRow("uncompressed slot answer")
        << false
        << QVariant::fromValue(Message(messengerId,
                                       QVariant::fromValue(CallSlotResponse(
                                           true, objectId, slotCallId, QVariant(12), ErrorInfo()))))
        << QByteArray(
               "00ffffffff0100000000000000000d566f726e3a3a4d657373616765000000000000002861306231"
               "633264336534663561366237633864396530663161326233633464356536663761386239ffffffff"
               "01000000000000000016566f726e3a3a43616c6c536c6f74526573706f6e73650100000000000000"
               "28303132333435363738396162636465663031323334353637383961626364656630313233343536"
               "37000000000000002866656463626139383736353433323130666564636261393837363534333231"
               "3066656463626139380000000201000000000c00000000ffffffff")
        << QByteArray("348da627659e48e4fa2b4983e7385f3d2d355894");
    // The compressor's exact output is pinned here. Another compression level would fail this row
    // even if the peer could still unpack the bytes.
    QTest::newRow("compressed slot call")
        << true << QVariant::fromValue(Message(messengerId, QVariant::fromValue(slotCall())))
        << QByteArray(
               "01789c75504d4fc3300c4d0a82f1254e08ed1f0c8943d3efeeb203e2c081034cdadd499c69a26a45"
               "1b24f8e79c08294b4a7b9825db7af6f3b365638ca1c4d9d5a669ebe5f219bb0eb6e88a0b08391391"
               "8c315129643c17852c31540c221e8b44a698a91c0a5e9ab1d4cd5eea01aa6a5d35fa15df3fb0d35e"
               "3264519ca4595e94c0854475087bbe42293894459ea5491cb1f01076fc5bd6a1de4065572e76b5be"
               "7f59eb76576fef5cfbdc7a40893df7a747c3cd0101c26d3ea164f5ed8b8452d2332eff699f5f361e"
               "f778a85d8c44dc1801e3cca2b3493ff8434793e594081b6723ecf3db30713a79f1f5fec58f6ddbb4"
               "4fb56a9cf8dcaffd0527876243")
        << QByteArray("ab65ca2d3db0d1e93b580f453ce6b15d357ec107");
}

// Sends one value through a real courier after a hand-played handshake and splits the frame that
// arrives: characters 0 to 39 are the MAC as hex, byte 40 is the compression flag and the payload
// starts at 41.
void tst_WireBytes::courierFramesCarryKnownBytes()
{
    QFETCH(bool, compress);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, flagAndPayloadHex);

    Server listener;
    HandServedServer peer;
    // The third argument is the size that the hello announces as compressMinSizeInBytes, as the
    // 512 in the handshake test shows. With 0 no payload lies below the limit, so the compress
    // column alone decides between the two rows.
    QVERIFY(peer.open(listener, compress, 0));
    // The reply has to come before the value is sent: it completes the handshake, and the key it
    // returns is what the frame's MAC is checked against below.
    const QByteArray key = peer.reply(replyToken);
    peer.server->sendQVariant(value);
    // Frames arrive through the event loop, which this macro keeps running while it waits. Hello
    // texts come in through the same spy, so the expected count of 1 also means that first() is
    // the frame and not the hello.
    QTRY_COMPARE(peer.received->count(), 1);
    const QByteArray frame = peer.received->first().first().toByteArray();
    // Everything behind the 40 MAC characters, flag included, has to equal the vector. Only the
    // part before it changes from run to run.
    QCOMPARE(frame.mid(40).toHex(), flagAndPayloadHex);
    // The hello's token is random, so the MAC is checked by the test's own HMAC.
    QCOMPARE(frame.left(40), handBuiltFrame(key, frame.at(40), frame.mid(41)).left(40));
}

void tst_WireBytes::knownKeyGivesKnownFrameMacs_data()
{
    courierFramesCarryKnownBytes_data();
}

// The MAC half of the frames above under a fixed key: the key of hello token 128 'a' and reply
// token 128 'b'; the MACs were checked with the openssl command line.
void tst_WireBytes::knownKeyGivesKnownFrameMacs()
{
    QFETCH(QByteArray, flagAndPayloadHex);
    QFETCH(QByteArray, macUnderKnownKey);
    // The key is used as these 128 characters of text and is not turned into 64 bytes, whereas the
    // flag and payload are decoded from hex first. Decoding the key as well would give another
    // MAC.
    const QByteArray key = "21d128316998628a7102987319b20903ae23c5ec428acb064252c1bf83086a62"
                           "c16777f3fca04603ceae1e63cf4e9ab9d20541204808afad2a18dfbb60bfc077";
    const QByteArray flagAndPayload = QByteArray::fromHex(flagAndPayloadHex);
    MessageAuthenticator authenticator(QCryptographicHash::Sha1, key);
    // writeHexMac() writes through a bare pointer, so the array must have its full length
    // beforehand. SHA-1 gives 20 bytes, hence the 40 hex characters that also open each frame.
    QByteArray mac(authenticator.hexLength(), '\0');
    authenticator.writeHexMac(flagAndPayload.constData(), flagAndPayload.size(), mac.data());
    QCOMPARE(mac, macUnderKnownKey);
}

// Pins the two JSON texts of the handshake, key order and spacing included. The first half reads
// the hello of the courier in peer; the second plays the hello by hand and reads the answer.
void tst_WireBytes::handshakeTextsAreUnchanged()
{
    Server listener;
    HandServedServer peer;
    // The values true and 512 return in the expected hello as compress and compressMinSizeInBytes,
    // which shows that the settings given to the courier are the ones announced.
    QVERIFY(peer.open(listener, true, 512));
    QByteArray hello = peer.received->first().first().toByteArray();
    const QString token = peer.hello().value("token").toString();
    // The length is checked before the replacement below, so a missing or short token fails here
    // with its size instead of leaving a puzzling text to compare.
    QCOMPARE(token.size(), 128);
    // The token is random, so it is swapped for a fixed word; the rest of the text then has to
    // match character for character.
    hello.replace(token.toLatin1(), "TOKEN");
    QCOMPARE(hello,
             QByteArray("{\"compress\":true,\"compressMinSizeInBytes\":512,\"dataStreamVersion\":1,"
                        "\"hmacAlgorithm\":2,\"token\":\"TOKEN\"}"));

    HandServedClient client;
    QVERIFY(client.open(listener));
    QVERIFY(client.sendHello(compact(validHello(tokenOf('a')))));
    QByteArray reply = client.received->first().first().toByteArray();
    // This local name hides the constant replyToken of the namespace: here it is the token the
    // courier drew for its answer, not the one the hand-played end sends. The answer carries no
    // compression settings, only the version, the algorithm and the token.
    const QString replyToken = client.reply().value("token").toString();
    QCOMPARE(replyToken.size(), 128);
    reply.replace(replyToken.toLatin1(), "TOKEN");
    QCOMPARE(reply,
             QByteArray("{\"dataStreamVersion\":1,\"hmacAlgorithm\":2,\"token\":\"TOKEN\"}"));
}

// Makes a QCoreApplication, whose event loop the couriers' sockets need, without a GUI. The test
// class is declared in a .cpp file, so the moc output has to be included behind it.
QTEST_GUILESS_MAIN(tst_WireBytes)
#include "tst_wirebytes.moc"
