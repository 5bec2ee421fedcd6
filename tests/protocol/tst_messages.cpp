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
#include "IVornStreamHelper.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiateQObjectResponse.h"
#include "InstantiatedQObjectDestroyedEvent.h"
#include "Message.h"
#include "MessengerFinishedRequest.h"
#include "MessengerFinishedResponse.h"

#include <QBuffer>
#include <QReadLocker>
#include <QtEndian>
#include <QtTest>

using namespace Vorn;

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it needs a process in which no data stream has been built yet.
    void firstDataStreamRegistersMessageTypesInTableOrder();
    void messageTypesAreOnePointerMovableValues();
    void defaultConstructedMessagesHoldEmptyValues();
    void writesQualifiedNameAndFieldsInWireOrder_data();
    void writesQualifiedNameAndFieldsInWireOrder();
    void readsBackEqualFields_data();
    void readsBackEqualFields();
    void argumentCountBeyondRemainingBytesFailsWithEmptyVector_data();
    void argumentCountBeyondRemainingBytesFailsWithEmptyVector();
    void truncatedArgumentFailsWithEmptyVector();
    void readingIntoCopyLeavesOriginalUntouched();
};

namespace {

// The order is itself under test: type ids must rise strictly along this list. It is not a plain
// sort, which would put InstantiateQObjectRequest before InstantiatedQObjectDestroyedEvent because
// 'Q' comes before 'd'. A new message type belongs at the place where it is registered.
const char* const messageTypeNamesInTableOrder[] = {
    "Vorn::Message",
    "Vorn::MessengerFinishedRequest",
    "Vorn::MessengerFinishedResponse",
    "Vorn::CallSlotRequest",
    "Vorn::CallSlotResponse",
    "Vorn::ConnectedSignalEmittedEvent",
    "Vorn::ConnectionRequest",
    "Vorn::ConnectionResponse",
    "Vorn::CreateEndpointRequest",
    "Vorn::CreateEndpointResponse",
    "Vorn::DisconnectionRequest",
    "Vorn::DisconnectionResponse",
    "Vorn::InstantiatedQObjectDestroyedEvent",
    "Vorn::InstantiateQObjectRequest",
    "Vorn::InstantiateQObjectResponse",
};

// Expected wire bytes, built by hand so that they do not depend on the code under test.
template<typename T> QByteArray bigEndian(T value)
{
    // The array can start uninitialized because qToBigEndian fills all sizeof(T) bytes. A quint32
    // of 10 becomes 00 00 00 0A.
    QByteArray bytes(sizeof(T), Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Lengths and element counts take eight bytes on the wire.
QByteArray u64(quint64 value)
{
    return bigEndian<quint64>(value);
}

QByteArray boolean(bool value)
{
    return QByteArray(1, value ? '\1' : '\0');
}

// A byte array is its length followed by its content, so "abc" gives 00 00 00 00 00 00 00 03 61 62
// 63.
QByteArray bytes(const QByteArray& value)
{
    // Null and empty differ on the wire: a null array is eight FF bytes with no content, while an
    // empty one that is not null is a length of zero. Testing isEmpty() here would merge the two.
    if (value.isNull())
        return QByteArray(8, '\xff');
    return u64(value.size()) + value;
}

// The type comes before the code, both signed: a code of -1 is written as FF FF FF FF.
QByteArray errorInfo(qint32 type, qint32 code)
{
    return bigEndian<qint32>(type) + bigEndian<qint32>(code);
}

// Six bytes: type id 0 and two flags, whose values are the reverse of those written for a variant
// that holds a value. No payload follows.
QByteArray invalidVariant()
{
    return bigEndian<quint32>(0) + boolean(false) + boolean(true);
}

// Ten bytes in all. The value 7 gives 00 00 00 02, 01, 00, 00 00 00 07, since QMetaType::Int is 2.
QByteArray intVariant(qint32 value)
{
    return bigEndian<quint32>(QMetaType::Int) + boolean(true) + boolean(false)
        + bigEndian<qint32>(value);
}

// The length counts UTF-16 units, not bytes: "ok" has length 2 but takes four bytes, 00 6F 00 6B.
QByteArray stringVariant(const QString& value)
{
    QByteArray encoded = bigEndian<quint32>(QMetaType::QString) + boolean(true) + boolean(false)
        + u64(value.size());
    // Units are written one by one, so a character outside the basic plane contributes its two
    // surrogates and counts twice in the length.
    for (QChar unit : value)
        encoded += bigEndian<quint16>(unit.unicode());
    return encoded;
}

// Ids of custom types depend on the order of registration in a process, so the id field holds FF
// FF FF FF and the type name identifies the class. The fields follow directly after the name.
QByteArray customVariantHeader(const QByteArray& typeName)
{
    return bigEndian<quint32>(0xFFFFFFFF) + boolean(true) + boolean(false) + bytes(typeName);
}

// Values count up from 100, so a lost or swapped argument shows: a count of 3 gives 100, 101, 102,
// and 0 gives an empty vector.
QVector<QVariant> intArguments(int count)
{
    QVector<QVariant> arguments;
    for (int index = 0; index < count; ++index)
        arguments.append(100 + index);
    return arguments;
}

// Has to stay in step with intArguments, which supplies the values for the same rows. Ten
// arguments take 8 + 10 * 10 = 108 bytes.
QByteArray intArgumentsBytes(int count)
{
    QByteArray encoded = u64(count);
    for (int index = 0; index < count; ++index)
        encoded += intVariant(100 + index);
    return encoded;
}

// The cast stores the type as a plain int, so the list compares by number.
QVariantList fieldsOf(const ErrorInfo& error)
{
    return { int(error.type()), error.error() };
}

// Copying into a QVariantList lets the arguments sit as one nested element in the list of a
// message's fields.
QVariantList fieldsOf(const QVector<QVariant>& arguments)
{
    return QVariantList(arguments.cbegin(), arguments.cend());
}

QVariantList fieldsOf(const ConnectionRequest& request)
{
    return { request.connectionId(), request.senderObjectId(), request.signal(),
             request.receiverObjectId(), request.slot() };
}

QVariantList fieldsOf(const CreateEndpointRequest& request)
{
    return { request.endpointId(), request.messengerId() };
}

QVariantList fieldsOf(const InstantiateQObjectRequest& request)
{
    return { request.className(), request.objectId(), request.url(), request.argument() };
}

// Every field of a message, in wire order, so that two messages compare field by field.
QVariantList fieldsOf(const QVariant& message)
{
    // The exact meta type selects the branch. Unpacking into plain fields keeps the comparison
    // independent of how QVariant compares the message class itself.
    const int type = message.userType();
    if (type == qMetaTypeId<Message>()) {
        const auto value = message.value<Message>();
        return { value.messengerId(), value.data() };
    }
    if (type == qMetaTypeId<MessengerFinishedRequest>())
        return { message.value<MessengerFinishedRequest>().messengerId() };
    if (type == qMetaTypeId<MessengerFinishedResponse>())
        return { message.value<MessengerFinishedResponse>().messengerId() };
    if (type == qMetaTypeId<CallSlotRequest>()) {
        const auto value = message.value<CallSlotRequest>();
        return { value.objectId(), value.slotCallId(), value.slot(), fieldsOf(value.arguments()),
                 value.connectionId() };
    }
    if (type == qMetaTypeId<CallSlotResponse>()) {
        const auto value = message.value<CallSlotResponse>();
        return { value.succeeded(), value.objectId(), value.slotCallId(), value.result(),
                 fieldsOf(value.errorInfo()) };
    }
    if (type == qMetaTypeId<ConnectedSignalEmittedEvent>()) {
        const auto value = message.value<ConnectedSignalEmittedEvent>();
        return { value.connectionId(),     value.senderObjectId(), value.signal(),
                 value.receiverObjectId(), value.slot(),           fieldsOf(value.arguments()) };
    }
    if (type == qMetaTypeId<ConnectionRequest>())
        return fieldsOf(message.value<ConnectionRequest>());
    if (type == qMetaTypeId<ConnectionResponse>()) {
        const auto value = message.value<ConnectionResponse>();
        // The error and the request stay nested lists, so their boundaries remain visible when a
        // comparison fails.
        return { value.succeeded(), fieldsOf(value.errorInfo()), fieldsOf(value.request()) };
    }
    if (type == qMetaTypeId<CreateEndpointRequest>())
        return fieldsOf(message.value<CreateEndpointRequest>());
    if (type == qMetaTypeId<CreateEndpointResponse>()) {
        const auto value = message.value<CreateEndpointResponse>();
        return { value.succeeded(), fieldsOf(value.errorInfo()), fieldsOf(value.request()) };
    }
    if (type == qMetaTypeId<DisconnectionRequest>()) {
        const auto value = message.value<DisconnectionRequest>();
        return { value.connectionId(), value.reason() };
    }
    if (type == qMetaTypeId<DisconnectionResponse>())
        return { message.value<DisconnectionResponse>().connectionId() };
    if (type == qMetaTypeId<InstantiatedQObjectDestroyedEvent>())
        return { message.value<InstantiatedQObjectDestroyedEvent>().objectId() };
    if (type == qMetaTypeId<InstantiateQObjectRequest>())
        return fieldsOf(message.value<InstantiateQObjectRequest>());
    if (type == qMetaTypeId<InstantiateQObjectResponse>()) {
        const auto value = message.value<InstantiateQObjectResponse>();
        return { value.succeeded(), fieldsOf(value.errorInfo()), fieldsOf(value.request()) };
    }
    // A new message type needs a branch of its own above; this fallback yields only the type name
    // and says nothing about the fields.
    return { QStringLiteral("not a message type: %1").arg(message.typeName()) };
}

QByteArray written(const QVariant& value)
{
    // Declared before the buffer that writes into it, so it outlives the buffer.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    DataStream stream(&buffer);
    stream << value;
    // status() is true on success, unlike QDataStream::status(), whose Ok is 0. The text returned
    // on failure cannot match an expected message, because those begin with the byte FF.
    if (!stream.status())
        return "write failed";
    return encoded;
}

} // namespace

void TestMessages::firstDataStreamRegistersMessageTypesInTableOrder()
{
    // Looking up a name does not register it, so this loop leaves the process as it was.
    for (const char* name : messageTypeNamesInTableOrder)
        QVERIFY2(QMetaType::type(name) == QMetaType::UnknownType, name);

    // The buffer is never opened: constructing the stream is enough to register the types.
    QBuffer buffer;
    DataStream stream(&buffer);

    // Held until the function ends, because the helper table is shared; the locker also releases
    // it when a failed QVERIFY returns early.
    QReadLocker locker(&IVornStreamHelper::mainReadWriteLock());
    // Starting at 0 also catches a missing type: its lookup gives UnknownType, which is 0 and can
    // never exceed the previous id.
    int previousId = 0;
    for (const char* name : messageTypeNamesInTableOrder) {
        const int typeId = QMetaType::type(name);
        QVERIFY2(
            typeId > previousId,
            qPrintable(
                QStringLiteral("%1 has id %2 after id %3").arg(name).arg(typeId).arg(previousId)));
        // A type id alone does not make a type streamable, so the helper entry is checked
        // separately.
        QVERIFY2(IVornStreamHelper::registeredStreamHelpers().contains(typeId), name);
        previousId = typeId;
    }
}

void TestMessages::messageTypesAreOnePointerMovableValues()
{
    for (const char* name : messageTypeNamesInTableOrder) {
        const int typeId = QMetaType::type(name);
        // An added data member would enlarge the class and fail here; state belongs behind the one
        // pointer.
        QCOMPARE(QMetaType::sizeOf(typeId), int(sizeof(void*)));
        const QMetaType::TypeFlags flags = QMetaType::typeFlags(typeId);
        // Movable lets Qt containers relocate values by copying raw memory. The other two flags
        // state that constructor and destructor must still run, as a type that is more than plain
        // data needs.
        QVERIFY2(flags.testFlag(QMetaType::MovableType), name);
        QVERIFY2(flags.testFlag(QMetaType::NeedsConstruction), name);
        QVERIFY2(flags.testFlag(QMetaType::NeedsDestruction), name);
    }
}

void TestMessages::defaultConstructedMessagesHoldEmptyValues()
{
    const CallSlotResponse callSlotResponse;
    QCOMPARE(callSlotResponse.succeeded(), false);
    QVERIFY(callSlotResponse.objectId().isEmpty());
    QVERIFY(!callSlotResponse.result().isValid());
    QCOMPARE(callSlotResponse.errorInfo(), ErrorInfo());

    const ConnectedSignalEmittedEvent event;
    QVERIFY(event.arguments().isEmpty());
    QVERIFY(event.signal().isEmpty());

    const InstantiateQObjectResponse instantiateResponse;
    QCOMPARE(instantiateResponse.errorInfo(), ErrorInfo());
    // Reads through the nested request, so a default response must already hold a usable default
    // request.
    QVERIFY(instantiateResponse.request().url().isEmpty());
    QVERIFY(!instantiateResponse.request().argument().isValid());

    // QCOMPARE needs both sides to have the same type, hence the quint16.
    QCOMPARE(DisconnectionRequest().reason(), quint16(0));
}

// One row per message type (and the argument counts that matter): the value and the bytes its
// fields must produce after the variant header.
static void addMessageRows()
{
    // The column names must match the QFETCH calls of both tests. A row name must begin with the
    // class name, ended by a comma if more follows, because the write test derives the qualified
    // type name from it.
    QTest::addColumn<QVariant>("message");
    QTest::addColumn<QByteArray>("fieldBytes");

    // Separate ids for the separate fields make two swapped fields visible in the bytes.
    const QByteArray a = generateId(), b = generateId(), c = generateId(), d = generateId();
    // The leading 2 and 1 are the codes that Qt's SIGNAL() and SLOT() macros put before a
    // signature.
    const QByteArray signal = "2valueChanged(int,QString)";
    const QByteArray slot = "1setValue(int,QString)";
    const QUrl url(QStringLiteral("vorn://example.org:4711/objects/counter?mode=fast"));

    QTest::newRow("Message") << QVariant::fromValue(Message(a, 7)) << bytes(a) + intVariant(7);
    // The null id gives eight FF bytes and the invalid variant six more, 14 in all.
    QTest::newRow("Message, empty")
        << QVariant::fromValue(Message()) << bytes(QByteArray()) + invalidVariant();
    QTest::newRow("MessengerFinishedRequest")
        << QVariant::fromValue(MessengerFinishedRequest(a)) << bytes(a);
    QTest::newRow("MessengerFinishedResponse")
        << QVariant::fromValue(MessengerFinishedResponse(b)) << bytes(b);

    // With 0 arguments the count stands alone, directly followed by the connection id.
    for (int count : { 0, 1, 10 }) {
        QTest::addRow("CallSlotRequest, %d arguments", count)
            << QVariant::fromValue(CallSlotRequest(a, b, slot, intArguments(count), c))
            << bytes(a) + bytes(b) + bytes(slot) + intArgumentsBytes(count) + bytes(c);
    }
    // A null connection id must still be written, as eight FF bytes, or the reader would run past
    // the end.
    QTest::newRow("CallSlotRequest, direct call")
        << QVariant::fromValue(CallSlotRequest(a, b, slot, intArguments(2), QByteArray()))
        << bytes(a) + bytes(b) + bytes(slot) + intArgumentsBytes(2) + bytes(QByteArray());
    // The expected bytes also pin down that makeErrorInfo files this code under
    // ConnectionErrorType.
    QTest::newRow("CallSlotResponse")
        << QVariant::fromValue(CallSlotResponse(true, a, b, QStringLiteral("ok"),
                                                makeErrorInfo(RemoteSlotExceptionError)))
        << boolean(true) + bytes(a) + bytes(b) + stringVariant(QStringLiteral("ok"))
            + errorInfo(ConnectionErrorType, RemoteSlotExceptionError);

    // Filled through the setters instead of a constructor, so this row covers them too.
    ConnectedSignalEmittedEvent event;
    event.setConnectionId(a);
    event.setSenderObjectId(b);
    event.setSignal(signal);
    event.setReceiverObjectId(c);
    event.setSlot(slot);
    event.setArguments(intArguments(10));
    QTest::newRow("ConnectedSignalEmittedEvent")
        << QVariant::fromValue(event)
        << bytes(a) + bytes(b) + bytes(signal) + bytes(c) + bytes(slot) + intArgumentsBytes(10);

    // Kept with its bytes because the response below repeats the whole request after its own
    // fields.
    const ConnectionRequest connectionRequest(a, b, signal, c, slot);
    const QByteArray connectionRequestBytes
        = bytes(a) + bytes(b) + bytes(signal) + bytes(c) + bytes(slot);
    QTest::newRow("ConnectionRequest")
        << QVariant::fromValue(connectionRequest) << connectionRequestBytes;
    QTest::newRow("ConnectionResponse") << QVariant::fromValue(
        ConnectionResponse(false, makeErrorInfo(SignalIncompatibleToSlotError), connectionRequest))
                                        << boolean(false)
            + errorInfo(ConnectionErrorType, SignalIncompatibleToSlotError)
            + connectionRequestBytes;

    const CreateEndpointRequest createEndpointRequest(c, d);
    QTest::newRow("CreateEndpointRequest")
        << QVariant::fromValue(createEndpointRequest) << bytes(c) + bytes(d);
    // Success still carries an error field: a default ErrorInfo is written as SocketErrorType with
    // code -1.
    QTest::newRow("CreateEndpointResponse")
        << QVariant::fromValue(CreateEndpointResponse(true, ErrorInfo(), createEndpointRequest))
        << boolean(true) + errorInfo(SocketErrorType, -1) + bytes(c) + bytes(d);

    // Pins WiringFailed to the number 2. The explicit length is needed because the literal begins
    // with a zero byte, which would otherwise end the string at once.
    QTest::newRow("DisconnectionRequest, reason 2")
        << QVariant::fromValue(DisconnectionRequest(a, quint16(DisconnectionReason::WiringFailed)))
        << bytes(a) + QByteArray("\x00\x02", 2);
    QTest::newRow("DisconnectionResponse")
        << QVariant::fromValue(DisconnectionResponse(d)) << bytes(d);
    QTest::newRow("InstantiatedQObjectDestroyedEvent")
        << QVariant::fromValue(InstantiatedQObjectDestroyedEvent(b)) << bytes(b);

    // The URL travels as its encoded text with a length in front, like any other byte array.
    const InstantiateQObjectRequest instantiateRequest("Counter", a, url, 42);
    const QByteArray instantiateRequestBytes
        = bytes("Counter") + bytes(a) + bytes(url.toEncoded()) + intVariant(42);
    QTest::newRow("InstantiateQObjectRequest")
        << QVariant::fromValue(instantiateRequest) << instantiateRequestBytes;
    QTest::newRow("InstantiateQObjectResponse") << QVariant::fromValue(InstantiateQObjectResponse(
        false, makeErrorInfo(RemoteObjectNotFoundError), instantiateRequest))
                                                << boolean(false)
            + errorInfo(ConnectionErrorType, RemoteObjectNotFoundError) + instantiateRequestBytes;
}

void TestMessages::writesQualifiedNameAndFieldsInWireOrder_data()
{
    addMessageRows();
}

void TestMessages::writesQualifiedNameAndFieldsInWireOrder()
{
    QFETCH(QVariant, message);
    QFETCH(QByteArray, fieldBytes);

    // Each row is named after its class: the wire must carry the qualified name.
    const QByteArray typeName = "Vorn::" + QByteArray(QTest::currentDataTag()).split(',').first();
    // For the row "CallSlotRequest, 10 arguments" the part before the comma gives
    // "Vorn::CallSlotRequest". Checking it first separates a misnamed row from wrong bytes.
    QCOMPARE(QByteArray(message.typeName()), typeName);
    const QByteArray expected = customVariantHeader(typeName) + fieldBytes;
    // Hex keeps the binary data readable when the comparison fails.
    QCOMPARE(written(message).toHex(), expected.toHex());
}

void TestMessages::readsBackEqualFields_data()
{
    addMessageRows();
}

void TestMessages::readsBackEqualFields()
{
    QFETCH(QVariant, message);
    QFETCH(QByteArray, fieldBytes);

    // Built by hand and not by written(), so that matching mistakes in writer and reader cannot
    // cancel out.
    QByteArray encoded = customVariantHeader(message.typeName()) + fieldBytes;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    QVariant readBack;
    stream >> readBack;

    QVERIFY(stream.status());
    // A reader that stops early could still return equal fields, but would leave the stream
    // misaligned for the next message.
    QVERIFY2(buffer.atEnd(), "the reader left bytes of the message unread");
    QCOMPARE(readBack.userType(), message.userType());
    QCOMPARE(fieldsOf(readBack), fieldsOf(message));
}

void TestMessages::argumentCountBeyondRemainingBytesFailsWithEmptyVector_data()
{
    QTest::addColumn<bool>("insideVariant");
    QTest::addColumn<quint64>("count");

    QTest::newRow("message alone, count beyond the whole buffer") << false << quint64(1000);
    // The count lies between the bytes left after it and all bytes of the buffer, so it is told
    // from the stream's position, not from where its device stands.
    QTest::newRow("message alone, count within the buffer") << false << quint64(40);
    QTest::newRow("message in a variant, count beyond the whole buffer") << true << quint64(1000);
    QTest::newRow("message in a variant, count within the buffer") << true << quint64(40);
}

namespace {
int warningsSeen = 0;
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtWarningMsg)
        ++warningsSeen;
}
} // namespace

void TestMessages::argumentCountBeyondRemainingBytesFailsWithEmptyVector()
{
    QFETCH(bool, insideVariant);
    QFETCH(quint64, count);

    const QByteArray a = generateId(), b = generateId();
    // After the count: an argument, then the header of one that no stream can read (Qt's
    // rectangle), which would be reported if the arguments were read at all.
    const QByteArray fields = bytes(a) + bytes(b) + bytes("1run()") + u64(count) + intVariant(1)
        + QByteArray::fromHex("000000130100");
    QByteArray encoded = insideVariant
        ? QByteArray::fromHex("ffffffff0100") + bytes("Vorn::CallSlotRequest") + fields
        : fields;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);

    CallSlotRequest request(a, b, "1old()", intArguments(3), "x");
    // The count fails at once: no argument is read, so no argument's failure is reported.
    warningsSeen = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    if (insideVariant) {
        QVariant value;
        stream >> value;
        request = value.value<CallSlotRequest>();
    } else {
        stream >> request;
    }
    qInstallMessageHandler(previous);

    QVERIFY(!stream.status());
    QCOMPARE(warningsSeen, insideVariant ? 1 : 0);
    if (!insideVariant)
        QCOMPARE(request.objectId(), a);
    QVERIFY2(request.arguments().isEmpty(),
             qPrintable(QString::number(request.arguments().size())));
}

void TestMessages::truncatedArgumentFailsWithEmptyVector()
{
    // The second argument keeps 7 of its 10 bytes: the type id, both flags and one byte of the
    // value.
    QByteArray encoded = bytes(generateId()) + bytes(generateId()) + bytes("2fired(int,int)")
        + bytes(generateId()) + bytes("1take(int,int)") + u64(2) + intVariant(1)
        + intVariant(2).left(7);
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);

    ConnectedSignalEmittedEvent event;
    // Must be set before the read. The test also fails if this exact warning does not appear.
    QTest::ignoreMessage(QtWarningMsg,
                         "DataStream: QVariant stream failed. Failed to load type int with meta "
                         "type id 2.");
    stream >> event;

    QVERIFY(!stream.status());
    // The first argument was complete, yet it must not survive: a partial argument list counts as
    // none.
    QVERIFY2(event.arguments().isEmpty(), qPrintable(QString::number(event.arguments().size())));
}

void TestMessages::readingIntoCopyLeavesOriginalUntouched()
{
    const QByteArray a = generateId(), b = generateId(), c = generateId(), d = generateId();
    const CreateEndpointRequest original(a, b);
    // If copies share their data, reading must detach first; otherwise the original would take on
    // c and d as well.
    CreateEndpointRequest copy = original;

    QByteArray encoded = bytes(c) + bytes(d);
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::ReadOnly);
    DataStream stream(&buffer);
    stream >> copy;

    QVERIFY(stream.status());
    QCOMPARE(copy.endpointId(), c);
    QCOMPARE(copy.messengerId(), d);
    QCOMPARE(original.endpointId(), a);
    QCOMPARE(original.messengerId(), b);
}

// Runs under QCoreApplication, without a display. The moc output is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
