// The requesting side of the QObject endpoint: slot calls, connections and local objects, the
// failures found before anything is sent, and the rules that keep an application's local objects
// out of the peer's reach.

#include "Calculator.h"
#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectionResponse.h"
#include "LocalPeer.h"
#include "Messenger.h"
#include "ProtocolStackFixture.h"
#include "StreamHelper.h"

#include <QRect>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <qfloat16.h>

#include <functional>
#include <limits>
#include <new>
#include <type_traits>

using namespace Vorn;
using namespace ProtocolTest;

namespace {
// Its path repeats the one that init() publishes the Calculator under, so a change to either must
// be made to both.
const QUrl calculatorUrl(QStringLiteral("vorn://127.0.0.1:1234/calculator"));
}

// A value of an application's own type, written by its registered stream helper.
struct Reading
{
    // The default initializer gives a default-constructed Reading a defined value. Writing Reading
    // { nan } beside such an initializer needs at least C++14.
    double value = 0;
};
// Lets a QVariant hold a Reading. It must stand before the first QVariant::fromValue(Reading ...),
// which the data rows below use.
Q_DECLARE_METATYPE(Reading)

Vorn::DataStream& operator<<(Vorn::DataStream& stream, const Reading& reading)
{
    // The number goes through the stream's own writer for double. That is why a Reading holding
    // NaN is expected to fail with the same code as a bare NaN argument.
    return stream << reading.value;
}

// Must read exactly what the operator above writes, in the same order; a member added to one has
// to be added to the other.
Vorn::DataStream& operator>>(Vorn::DataStream& stream, Reading& reading)
{
    return stream >> reading.value;
}

// Each test drives a real client and server endpoint pair, built anew by init(). Tests mostly act
// on clientEndpoint and watch both sides with signal spies. Messages and queued signals move only
// while the event loop runs, so a check directly after a request sees the state before any answer,
// and a QTRY_ macro lets the answer in.
class tst_QObjectEndpointRequesting : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function and around each row of a
    // data-driven one, so no row inherits objects or counts from another.
    void init();
    void cleanup();

    // Qt Test pairs a function with its rows by the _data suffix; renaming one of the two breaks
    // the pair.
    void failsSlotCallBeforeSendingThroughQueuedSignal_data();
    void failsSlotCallBeforeSendingThroughQueuedSignal();
    void failsConnectionBeforeSendingThroughQueuedSignal_data();
    void failsConnectionBeforeSendingThroughQueuedSignal();
    void namesHandleOfCallOnlyWhileItsAnswerIsReported_data();
    void namesHandleOfCallOnlyWhileItsAnswerIsReported();
    void messengerListenersSeeWhatItsEndpointReads();
    void sendsEachCallWithSignatureOfItsOwnNameAndArgumentTypes_data();
    void sendsEachCallWithSignatureOfItsOwnNameAndArgumentTypes();
    void refusesNullLocalObject();
    void givesSameLocalObjectTwoIds();

    void destroyedLocalReceiverEndsItsConnections();
    void destroyedLocalEmitterEndsItsConnections();
    void serverSideDisconnectionReachesClient();
    void failedSignalTriggeredCallIsReportedUnlessReceiverIsGone();
    void boundsSignalTriggeredCallsAwaitingAnswers();

    void peerCannotConnectToUntaggedLocalObject();
    void peerCannotCallUntaggedLocalObjectDirectly();
    void peerCannotCallUntaggedLocalObjectWithAnotherSlot();
    void refusesPeerCallWithInvalidIdAfterValidOnes_data();
    void refusesPeerCallWithInvalidIdAfterValidOnes();
    void wiresLocalSideFromOwnRequestNotFromEchoedCopy();
    void callsLocalSlotReturningUntravellableType();
    void callsLocalObjectOfAnotherThreadInItsThread();
    void dropsExceptionOfLocalSlotInAnotherThread();
    void localEmitterOfAnotherThreadGoneBeforeAnswerFailsConnection();
    void lateNewsOfAGoneObjectSparesANewOneAtItsAddress();

private:
    // Registers peer at the client and connects a signal of the remote calculator to one of its
    // slots. Returns the connection id, or an empty array if no connection is reported within five
    // seconds. peerId, if given, receives the id under which peer was registered, even when the
    // connection fails.
    QByteArray connectRemoteSignal(const QByteArray& signal, LocalPeer* peer,
                                   const QByteArray& slot, QByteArray* peerId = nullptr);

    std::unique_ptr<ProtocolStackFixture> stacks;
    // Not owned here: it comes from the publisher inside stacks. Its lastInstance() gives tests
    // the server-side object, so they can change it or read it without sending a message.
    RegisteredClass<Calculator>* calculator = nullptr;
    QSharedPointer<QObjectEndpoint> clientEndpoint;
    QSharedPointer<QObjectEndpoint> serverEndpoint;
    // Id of the remote Calculator that init() instantiates; the tests use it as the remote end of
    // calls and connections.
    QByteArray objectId;
};

void tst_QObjectEndpointRequesting::init()
{
    stacks.reset(new ProtocolStackFixture);
    // The class is published before the stacks open and before the client asks for an instance of
    // it by name and URL.
    calculator = stacks->publisher.publish<Calculator>(QStringLiteral("/calculator"));
    // A failed check in init() makes Qt Test skip the test function, so the tests can rely on both
    // endpoints and a filled objectId.
    QVERIFY(stacks->open());
    clientEndpoint = stacks->createClientEndpoint();
    QVERIFY(clientEndpoint);
    serverEndpoint = stacks->serverEndpointOf(clientEndpoint);
    objectId = ProtocolStackFixture::instantiate(clientEndpoint, "Calculator", calculatorUrl);
    QVERIFY(!objectId.isEmpty());
}

void tst_QObjectEndpointRequesting::cleanup()
{
    // The endpoints are let go before the stacks they were obtained from.
    clientEndpoint.reset();
    serverEndpoint.reset();
    stacks.reset();
}

QByteArray tst_QObjectEndpointRequesting::connectRemoteSignal(const QByteArray& signal,
                                                              LocalPeer* peer,
                                                              const QByteArray& slot,
                                                              QByteArray* peerId)
{
    // The spy has to exist before the request, and the wait below counts only emissions made after
    // it starts. This works because the answer needs the event loop, which does not run between
    // the request and the wait.
    QSignalSpy connected(clientEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    const QByteArray localId = clientEndpoint->addLocalObject(peer);
    if (peerId)
        *peerId = localId;
    const QByteArray connectionId
        = clientEndpoint->requestConnection(objectId, signal, localId, slot);
    // Any connection reported by the client ends the wait; the id is not compared. Callers should
    // therefore have no other connection request pending.
    if (!connected.wait(5000))
        return QByteArray();
    return connectionId;
}

void tst_QObjectEndpointRequesting::failsSlotCallBeforeSendingThroughQueuedSignal_data()
{
    // Qt Test calls a _data function before init() has run for its rows, so the real objectId
    // cannot be put in a row. An empty value here stands for it and is replaced in the test body.
    QTest::addColumn<QByteArray>("objectIdToCall");
    QTest::addColumn<bool>("nullSlotName");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<int>("expectedCode");

    // One more than the ten arguments that the classic QMetaObject::invokeMethod accepts.
    QVariantList eleven;
    for (int i = 0; i < 11; ++i)
        eleven.append(i);
    QTest::newRow("eleven arguments") << QByteArray() << false << eleven << 11;
    QTest::newRow("object id that is no id") << QByteArray("abc") << false << QVariantList() << 11;
    QTest::newRow("null slot name") << QByteArray() << true << QVariantList() << 11;
    QTest::newRow("argument type that cannot travel")
        << QByteArray() << false << QVariantList { QRect(1, 2, 3, 4) } << 28;
    // Copying a QVariant into another yields a plain copy, not a nested one. Building it from the
    // type id and a pointer is what makes a variant whose content is itself a variant.
    const QVariant inner(1);
    const QVariant variantOfVariant(int(QMetaType::QVariant), &inner);
    QTest::newRow("QVariant holding a QVariant")
        << QByteArray() << false << QVariantList { variantOfVariant } << 28;
    // The outer argument is a list, which can travel; only its single element, a QRect, cannot.
    // The expected code equals that of a bare QRect, so the check has to look inside containers.
    QTest::newRow("list holding a value that cannot travel")
        << QByteArray() << false << QVariantList { QVariant(QVariantList { QRect() }) } << 28;

    // Non-finite reals have a code of their own, 30, apart from the 28 of types that cannot
    // travel. In the first row a valid 1 precedes the NaN, so checking the first argument alone
    // would not be enough.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("NaN argument") << QByteArray() << false << QVariantList { 1, nan } << 30;
    QTest::newRow("infinite argument") << QByteArray() << false << QVariantList { -infinity } << 30;
    // A QVariant made from a float keeps the type float, so this row takes another path by type
    // than the double rows.
    QTest::newRow("infinite float argument")
        << QByteArray() << false << QVariantList { std::numeric_limits<float>::infinity() } << 30;
    // QVariant has no constructor for qfloat16, hence fromValue(). The value goes from double
    // through float, and NaN stays NaN in each step.
    QTest::newRow("NaN qfloat16 argument")
        << QByteArray() << false << QVariantList { QVariant::fromValue(qfloat16(float(nan))) }
        << 30;
    QTest::newRow("map holding NaN")
        << QByteArray() << false << QVariantList { QVariantMap { { "a", nan } } } << 30;
    QTest::newRow("hash in a list holding infinity")
        << QByteArray() << false
        << QVariantList { QVariantList { QVariantHash { { "b", infinity } } } } << 30;
    // An application's type, whose stream helper hands its real to the same writer.
    QVERIFY(Vorn::registerType<Reading>() > 0);
    // The type is registered just above, so it can travel and the expected code is 30, not 28: it
    // is the value inside that is refused, found only when the stream helper writes it.
    QTest::newRow("application type holding NaN")
        << QByteArray() << false << QVariantList { QVariant::fromValue(Reading { nan }) } << 30;
    QTest::newRow("application type in a map holding infinity")
        << QByteArray() << false
        << QVariantList { QVariantMap { { "c", QVariant::fromValue(Reading { infinity }) } } }
        << 30;
}

// A call that cannot be sent still returns an id, and its failure is reported later from the event
// loop. The second half of the test proves through the server that no message left the client.
void tst_QObjectEndpointRequesting::failsSlotCallBeforeSendingThroughQueuedSignal()
{
    QFETCH(QByteArray, objectIdToCall);
    QFETCH(bool, nullSlotName);
    QFETCH(QVariantList, arguments);
    QFETCH(int, expectedCode);

    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    QSignalSpy serverFailed(serverEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    // A null slot name is passed as a null pointer, which differs from an empty string. The id
    // returned must be valid even for a refused call, since the caller needs it to recognise the
    // later report.
    const QByteArray slotCallId
        = clientEndpoint->requestSlotCall(objectIdToCall.isEmpty() ? objectId : objectIdToCall,
                                          nullSlotName ? nullptr : "add", arguments.toVector());
    QVERIFY(isValidId(slotCallId));
    // A report emitted inside requestSlotCall() would reach listeners before the caller knew the
    // id, so the count has to be zero here and one only after the event loop has run.
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), slotCallId);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), expectedCode);
    // The third argument is true at the endpoint that made the request; tests further down expect
    // false where the peer made it.
    QCOMPARE(failed.first().at(2).toBool(), true);

    // Nothing was sent: a call that follows is the first the server sees.
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    // Messages arrive in the order sent. Once this call is answered, an earlier one would already
    // have shown up at the server, either as a failure there or as a second invocation.
    clientEndpoint->requestSlotCall(objectId, "doNothing", {});
    QTRY_COMPARE(called.count(), 1);
    QCOMPARE(serverFailed.count(), 0);
    QCOMPARE(calculator->lastInstance()->invocations, 1);
}

void tst_QObjectEndpointRequesting::failsConnectionBeforeSendingThroughQueuedSignal_data()
{
    // The column ends reads sender-receiver, each either local to the client or remote. Signals
    // and slots carry the prefixes of Qt's SIGNAL and SLOT macros, 2 for a signal and 1 for a
    // slot.
    QTest::addColumn<QString>("ends");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<int>("expectedCode");

    QTest::newRow("both ends local")
        << "local-local" << QByteArray("2localValue(int)") << QByteArray("1onValue(int)") << 11;
    QTest::newRow("both ends remote")
        << "remote-remote" << QByteArray("2valueChanged(int)") << QByteArray("1add(int)") << 11;
    // Trouble with the signal is expected as 17, with the slot as 18, and a pair whose parameters
    // do not match as 19. Here signal and slot do match, so it is the QVariant parameter that is
    // refused.
    QTest::newRow("local signal with a QVariant parameter")
        << "local-remote" << QByteArray("2localVariant(QVariant)")
        << QByteArray("1takesVariant(QVariant)") << 17;
    QTest::newRow("local signal that does not exist")
        << "local-remote" << QByteArray("2noSuchSignal(int)") << QByteArray("1add(int)") << 17;
    QTest::newRow("local slot that does not exist")
        << "remote-local" << QByteArray("2valueChanged(int)") << QByteArray("1noSuchSlot(int)")
        << 18;
    QTest::newRow("incompatible signal and slot")
        << "remote-local" << QByteArray("2valueChanged(int)") << QByteArray("1onText(QString)")
        << 19;
    // The signal exists, but its text lacks the leading 2, and it is refused with the same code as
    // a signal that does not exist.
    QTest::newRow("uncoded signal")
        << "remote-local" << QByteArray("valueChanged(int)") << QByteArray("1onValue(int)") << 17;
}

void tst_QObjectEndpointRequesting::failsConnectionBeforeSendingThroughQueuedSignal()
{
    QFETCH(QString, ends);
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, slot);
    QFETCH(int, expectedCode);

    // Both peers die at the end of this function, before cleanup() releases the endpoints, so the
    // endpoint outlives the objects registered with it.
    LocalPeer peer;
    LocalPeer otherPeer;
    const QByteArray peerId = clientEndpoint->addLocalObject(&peer);
    const QByteArray otherPeerId = clientEndpoint->addLocalObject(&otherPeer);
    const QByteArray sender = ends.startsWith("local") ? peerId : objectId;
    QByteArray receiver = ends.endsWith("local") ? otherPeerId : objectId;
    // Without this, sender and receiver would both be objectId. A fresh id is one the client never
    // registered, so neither end is local.
    if (ends == "remote-remote")
        receiver = generateId();

    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::connectionToRemoteObjectFailed);
    QSignalSpy serverFailed(serverEndpoint.data(),
                            &QObjectEndpoint::connectionToRemoteObjectFailed);
    const QByteArray connectionId
        = clientEndpoint->requestConnection(sender, signal, receiver, slot);
    // As with slot calls, the failure has to wait for the event loop so that the caller holds
    // connectionId before it is reported.
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), connectionId);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), expectedCode);
    QCOMPARE(failed.first().at(2).toBool(), true);

    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    // Serves as a marker: when its answer is in, a connection request sent before it would have
    // been handled by the server and reported there as failed.
    clientEndpoint->requestSlotCall(objectId, "doNothing", {});
    QTRY_COMPARE(called.count(), 1);
    QCOMPARE(serverFailed.count(), 0);
}

void tst_QObjectEndpointRequesting::namesHandleOfCallOnlyWhileItsAnswerIsReported_data()
{
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<bool>("handleDropped");
    QTest::addColumn<bool>("succeeds");

    // The argument decides the path: 2 fits add(int) and is answered by the server, while a QRect
    // is refused at the client. Either path is run with the handle alive and with it dropped.
    QTest::newRow("answered by the peer") << QVariantList { 2 } << false << true;
    QTest::newRow("refused before sending") << QVariantList { QRect() } << false << false;
    QTest::newRow("handle dropped before the answer") << QVariantList { 2 } << true << true;
    QTest::newRow("handle dropped before the refusal") << QVariantList { QRect() } << true << false;
}

void tst_QObjectEndpointRequesting::namesHandleOfCallOnlyWhileItsAnswerIsReported()
{
    QFETCH(QVariantList, arguments);
    QFETCH(bool, handleDropped);
    QFETCH(bool, succeeds);

    // Shared as the client's handles are: the endpoint keeps the weak half.
    QSharedPointer<QObject> handle(new QObject);
    // Taken before the handle may be reset. In the rows that drop it, this pointer outlives its
    // object and serves only for comparison; it must not be dereferenced.
    QObject* const handleObject = handle.data();
    // Both results start out non-null, so a null found later was truly returned during the report
    // and is not just a leftover initial value.
    QObject* named = handleObject;
    QObject* namedForOtherId = handleObject;
    int reports = 0;
    bool answered = false;
    QByteArray slotCallId;
    // Captures by reference, since slotCallId gets its value only when requestSlotCall() returns;
    // a report emitted before that would fail the id comparison. A failing QCOMPARE leaves only
    // this lambda, not the test.
    const auto onReport = [&](const QByteArray& reportedId, bool success) {
        ++reports;
        answered = success;
        QCOMPARE(reportedId, slotCallId);
        named = clientEndpoint->handleOfReportedSlotCall(reportedId);
        // While one call is being reported, the id of another must name no handle.
        namedForOtherId = clientEndpoint->handleOfReportedSlotCall(generateId());
    };
    // The context object outlives neither the locals nor this function.
    QObject context;
    connect(clientEndpoint.data(), &QObjectEndpoint::slotCalled, &context,
            [&](const QByteArray& id) { onReport(id, true); });
    // slotCallFailed carries more arguments than the lambda takes; Qt drops the trailing ones.
    connect(clientEndpoint.data(), &QObjectEndpoint::slotCallFailed, &context,
            [&](const QByteArray& id) { onReport(id, false); });

    slotCallId = clientEndpoint->requestSlotCall(objectId, "add", arguments.toVector(), handle);
    // The call is pending but not being reported, so its id does not name the handle yet.
    QCOMPARE(clientEndpoint->handleOfReportedSlotCall(slotCallId), nullptr);
    // This is the only strong reference, so the object dies here while its call is still
    // unanswered. The report must still come, naming null instead of a dangling pointer.
    if (handleDropped)
        handle.reset();
    QTRY_COMPARE(reports, 1);
    QCOMPARE(named, handleDropped ? nullptr : handleObject);
    QCOMPARE(namedForOtherId, nullptr);
    // The handle is named only during the emission; once it is over, the same id gives null again.
    QCOMPARE(clientEndpoint->handleOfReportedSlotCall(slotCallId), nullptr);
    QCOMPARE(answered, succeeds);
}

// The endpoint consumes the response, yet a second listener on the same messenger must get it too,
// exactly once for the one call.
void tst_QObjectEndpointRequesting::messengerListenersSeeWhatItsEndpointReads()
{
    QSignalSpy seen(clientEndpoint->messenger().data(), &Messenger::receivedMessage);
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    const QByteArray slotCallId = clientEndpoint->requestSlotCall(objectId, "add", { 2 });
    QTRY_COMPARE(called.count(), 1);
    QCOMPARE(called.first().at(0).toByteArray(), slotCallId);
    QCOMPARE(seen.count(), 1);
    // If the message were of another type, value() would return a default-constructed response and
    // the id would not match.
    QCOMPARE(seen.first().at(0).value<CallSlotResponse>().slotCallId(), slotCallId);
}

void tst_QObjectEndpointRequesting::sendsEachCallWithSignatureOfItsOwnNameAndArgumentTypes_data()
{
    // An empty signature belongs to the row whose call is never sent, where there is no message to
    // compare.
    QTest::addColumn<QByteArray>("slotName");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<bool>("validObjectId");
    QTest::addColumn<QByteArray>("signature");

    QTest::newRow("same name and types")
        << QByteArray("add") << QVariantList { 1 } << true << QByteArray("1add(int)");
    QTest::newRow("same name, another type")
        << QByteArray("add") << QVariantList { 1.5 } << true << QByteArray("1add(double)");
    QTest::newRow("same name, one more argument")
        << QByteArray("add") << QVariantList { 1, 2 } << true << QByteArray("1add(int,int)");
    QTest::newRow("same name, no argument")
        << QByteArray("add") << QVariantList {} << true << QByteArray("1add()");
    // An invalid QVariant has no type to name, so it adds nothing to the signature and the call
    // reads like one without arguments.
    QTest::newRow("same name, an invalid argument")
        << QByteArray("add") << QVariantList { QVariant() } << true << QByteArray("1add()");
    QTest::newRow("another name, same types")
        << QByteArray("ratio") << QVariantList { 1 } << true << QByteArray("1ratio(int)");
    // Following add(int), a comparison that stopped at the length of the shorter name would take
    // "ad" for the same name and send the signature of the first call.
    QTest::newRow("a name the first one begins with")
        << QByteArray("ad") << QVariantList { 1 } << true << QByteArray("1ad(int)");
    QTest::newRow("an object id that is not valid")
        << QByteArray("add") << QVariantList { 1 } << false << QByteArray();
}

// Each call follows a first one, add(int), to the same object.
void tst_QObjectEndpointRequesting::sendsEachCallWithSignatureOfItsOwnNameAndArgumentTypes()
{
    QFETCH(QByteArray, slotName);
    QFETCH(QVariantList, arguments);
    QFETCH(bool, validObjectId);
    QFETCH(QByteArray, signature);

    QSignalSpy received(serverEndpoint->messenger().data(), &Messenger::receivedMessage);
    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    // This first call gives the endpoint something to remember. The one below must not inherit its
    // name, types or object id where they differ.
    clientEndpoint->requestSlotCall(objectId, "add", { 1 });
    QTRY_COMPARE(received.count(), 1);

    // Writing to the copy detaches it from the shared data, so objectId itself stays intact. With
    // its first character replaced, the id no longer counts as valid.
    QByteArray otherObjectId = objectId;
    otherObjectId[0] = 'x';
    const QByteArray slotCallId = clientEndpoint->requestSlotCall(
        validObjectId ? objectId : otherObjectId, slotName.constData(), arguments.toVector());
    if (!validObjectId) {
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(0).toByteArray(), slotCallId);
        // Still one message, the first call: the second was refused at the client although the
        // call before it had a valid object id.
        QCOMPARE(received.count(), 1);
        return;
    }
    QTRY_COMPARE(received.count(), 2);
    // Index 1 is the second message. Only the request is examined, so it does not matter whether
    // the calculator has such a slot.
    const CallSlotRequest sent = received.at(1).at(0).value<CallSlotRequest>();
    QCOMPARE(sent.slotCallId(), slotCallId);
    QCOMPARE(sent.slot(), signature);
}

void tst_QObjectEndpointRequesting::refusesNullLocalObject()
{
    // Has to be set before the call. Qt Test matches the exact text and fails the test if the
    // message does not appear.
    QTest::ignoreMessage(QtCriticalMsg, "Failed to register object. Given object is null.");
    QVERIFY(clientEndpoint->addLocalObject(nullptr).isEmpty());
}

// Ids belong to registrations, not to objects: registering the same address again gives a new id
// and does not return the earlier one.
void tst_QObjectEndpointRequesting::givesSameLocalObjectTwoIds()
{
    LocalPeer peer;
    const QByteArray first = clientEndpoint->addLocalObject(&peer);
    const QByteArray second = clientEndpoint->addLocalObject(&peer);
    QVERIFY(isValidId(first));
    QVERIFY(isValidId(second));
    QVERIFY(first != second);
}

void tst_QObjectEndpointRequesting::destroyedLocalReceiverEndsItsConnections()
{
    // On the heap, so that the test picks the moment of destruction. The helper registers the
    // object twice, which makes two local ids with one connection each; the single delete has to
    // end both.
    auto* peer = new LocalPeer;
    const QByteArray first = connectRemoteSignal("2valueChanged(int)", peer, "1onValue(int)");
    const QByteArray second
        = connectRemoteSignal("2textChanged(QString)", peer, "1onText(QString)");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QSignalSpy disconnected(clientEndpoint.data(), &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy serverDisconnected(serverEndpoint.data(),
                                  &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy serverDestroyed(serverEndpoint.data(),
                               &QObjectEndpoint::instantiatedQObjectDestroyed);
    QSignalSpy clientDestroyed(clientEndpoint.data(),
                               &QObjectEndpoint::instantiatedQObjectDestroyed);
    delete peer;
    QTRY_COMPARE(disconnected.count(), 2);
    QTRY_COMPARE(serverDisconnected.count(), 2);
    // The flag is true on the side where the disconnection began, here the client, and false on
    // the side that was told.
    QCOMPARE(disconnected.at(0).at(1).toBool(), true);
    QCOMPARE(serverDisconnected.at(0).at(1).toBool(), false);
    // Ending the connections must not pass for the destruction of the instantiated remote object,
    // which lives on and is called below.
    QCOMPARE(clientDestroyed.count(), 0);
    QCOMPARE(serverDestroyed.count(), 0);

    // The server's emissions no longer travel.
    QSignalSpy serverFailed(serverEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    // setValue makes the calculator emit valueChanged. Were the connection still there, the server
    // would call the deleted peer and get a failure back, which the last line would count.
    clientEndpoint->requestSlotCall(objectId, "setValue", { 1 });
    QTRY_COMPARE(called.count(), 1);
    QCOMPARE(serverFailed.count(), 0);
}

// The mirror case: the deleted object is the sender, so the client has to tell the server that a
// connection into the calculator is over.
void tst_QObjectEndpointRequesting::destroyedLocalEmitterEndsItsConnections()
{
    auto* peer = new LocalPeer;
    const QByteArray peerId = clientEndpoint->addLocalObject(peer);
    QSignalSpy connected(clientEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    const QByteArray connectionId
        = clientEndpoint->requestConnection(peerId, "2localValue(int)", objectId, "1add(int)");
    QTRY_COMPARE(connected.count(), 1);
    QSignalSpy disconnected(clientEndpoint.data(), &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy serverDisconnected(serverEndpoint.data(),
                                  &QObjectEndpoint::disconnectedFromRemoteObject);
    delete peer;
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(disconnected.first().at(0).toByteArray(), connectionId);
    QCOMPARE(disconnected.first().at(1).toBool(), true);
    QTRY_COMPARE(serverDisconnected.count(), 1);
    QCOMPARE(serverDisconnected.first().at(1).toBool(), false);
}

void tst_QObjectEndpointRequesting::serverSideDisconnectionReachesClient()
{
    LocalPeer peer;
    const QByteArray connectionId
        = connectRemoteSignal("2valueChanged(int)", &peer, "1onValue(int)");
    QVERIFY(!connectionId.isEmpty());
    QSignalSpy disconnected(clientEndpoint.data(), &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy serverDisconnected(serverEndpoint.data(),
                                  &QObjectEndpoint::disconnectedFromRemoteObject);
    // Both sides know the connection by the same id, the one the client's request returned, so the
    // server can end it with that id.
    serverEndpoint->requestDisconnection(connectionId);
    QTRY_COMPARE(serverDisconnected.count(), 1);
    QCOMPARE(serverDisconnected.first().at(1).toBool(), true);
    // Needs no wait: by the time the server reports the disconnection, the client has already
    // reported its own.
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(disconnected.first().at(1).toBool(), false);
}

void tst_QObjectEndpointRequesting::failedSignalTriggeredCallIsReportedUnlessReceiverIsGone()
{
    // The local signal carries a text to a slot that takes an int on the server: the connection
    // stands (the server checks the slot text), every call fails there.
    LocalPeer peer;
    const QByteArray peerId = clientEndpoint->addLocalObject(&peer);
    QSignalSpy connected(clientEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    // The connection itself succeeds; whether a call fails depends on the value emitted. Below, -1
    // ends in code 21, while 1 adds no failure.
    clientEndpoint->requestConnection(peerId, "2localValue(int)", objectId, "1throwing(int)");
    QTRY_COMPARE(connected.count(), 1);

    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    emit peer.localValue(-1);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), 21);
    QCOMPARE(failed.first().at(2).toBool(), true);
    emit peer.localValue(1);
    // Both calls reached the calculator, the failing one included, so the count is 2 while the
    // number of reported failures stays at 1.
    QTRY_COMPARE(calculator->lastInstance()->invocations, 2);
    QCOMPARE(failed.count(), 1);
}

void tst_QObjectEndpointRequesting::boundsSignalTriggeredCallsAwaitingAnswers()
{
    LocalPeer peer;
    const QByteArray peerId = clientEndpoint->addLocalObject(&peer);
    QSignalSpy connected(clientEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    clientEndpoint->requestConnection(peerId, "2localValue(int)", objectId, "1add(int)");
    QTRY_COMPARE(connected.count(), 1);
    QSignalSpy errors(clientEndpoint.data(), &QObjectEndpoint::error);

    // Answers come only through the event loop, so none arrives while the signal fires here.
    for (int i = 0; i < 65536; ++i)
        emit peer.localValue(i);
    QCOMPARE(errors.count(), 0);
    // The 65537th pending call exceeds the bound, and the error is emitted within the signal
    // itself, hence the check without a wait.
    emit peer.localValue(65536);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(connectionErrorCode(errors.first().first().value<ErrorInfo>()),
             int(Vorn::PeerNotRespondingError));
    // A further emission over the bound stays quiet: the error is reported once and not again for
    // each call that follows.
    emit peer.localValue(65537);
    QCOMPARE(errors.count(), 1);
}

void tst_QObjectEndpointRequesting::peerCannotConnectToUntaggedLocalObject()
{
    LocalPeer peer;
    const QByteArray peerId = clientEndpoint->addLocalObject(&peer);
    QSignalSpy serverFailed(serverEndpoint.data(),
                            &QObjectEndpoint::connectionToRemoteObjectFailed);
    QSignalSpy clientFailed(clientEndpoint.data(),
                            &QObjectEndpoint::connectionToRemoteObjectFailed);
    // The server uses the true id of the client's object, so knowing an id is not enough to
    // connect to it. The object is tried first as receiver and then as sender.
    const QByteArray asReceiver = serverEndpoint->requestConnection(objectId, "2valueChanged(int)",
                                                                    peerId, "1onValue(int)");
    const QByteArray asSender
        = serverEndpoint->requestConnection(peerId, "2localValue(int)", objectId, "1add(int)");
    QTRY_COMPARE(serverFailed.count(), 2);
    // The answers come in the order of the requests, so index 0 is the receiver case and index 1
    // the sender case.
    QCOMPARE(serverFailed.at(0).at(0).toByteArray(), asReceiver);
    QCOMPARE(connectionErrorCode(serverFailed.at(0).at(1).value<ErrorInfo>()), 11);
    QCOMPARE(serverFailed.at(1).at(0).toByteArray(), asSender);
    QCOMPARE(connectionErrorCode(serverFailed.at(1).at(1).value<ErrorInfo>()), 11);
    QCOMPARE(clientFailed.count(), 2);
    // The client reports the refusals too, but with false, since the requests were not its own.
    QCOMPARE(clientFailed.first().at(2).toBool(), false);

    // Fires both signals the refused connections named. Had the first been wired, peer would hold
    // 3; had the second, add(4) would have run and total would no longer be 3.
    calculator->lastInstance()->setValue(3);
    emit peer.localValue(4);
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    // One full round trip, so that anything the two signals might have sent would have been
    // handled before the checks.
    clientEndpoint->requestSlotCall(objectId, "doNothing", {});
    QTRY_COMPARE(called.count(), 1);
    QVERIFY(peer.values().isEmpty());
    QCOMPARE(calculator->lastInstance()->total, 3);
}

void tst_QObjectEndpointRequesting::peerCannotCallUntaggedLocalObjectDirectly()
{
    LocalPeer peer;
    const QByteArray peerId = clientEndpoint->addLocalObject(&peer);
    QSignalSpy serverFailed(serverEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    // The id, slot and argument are all right; the call is refused because no connection made by
    // the client covers it.
    const QByteArray slotCallId = serverEndpoint->requestSlotCall(peerId, "onValue", { 1 });
    QTRY_COMPARE(serverFailed.count(), 1);
    QCOMPARE(serverFailed.first().at(0).toByteArray(), slotCallId);
    QCOMPARE(connectionErrorCode(serverFailed.first().at(1).value<ErrorInfo>()), 26);
    QVERIFY(peer.values().isEmpty());
}

void tst_QObjectEndpointRequesting::peerCannotCallUntaggedLocalObjectWithAnotherSlot()
{
    LocalPeer peer;
    QByteArray peerId;
    const QByteArray connectionId
        = connectRemoteSignal("2valueChanged(int)", &peer, "1onValue(int)", &peerId);
    QVERIFY(!connectionId.isEmpty());
    QSignalSpy clientFailed(clientEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    // Sent straight through the messenger, because the slot and connection id have to be combined
    // by hand. The first message names a real connection with a slot it was not made for; the
    // second names the right slot but no connection. Each must be refused, so slot and connection
    // have to agree.
    serverEndpoint->messenger()->sendMessage(QVariant::fromValue(
        CallSlotRequest(peerId, generateId(), "1onValueThrowing(int)", { 1 }, connectionId)));
    serverEndpoint->messenger()->sendMessage(QVariant::fromValue(
        CallSlotRequest(peerId, generateId(), "1onValue(int)", { 2 }, QByteArray())));
    QTRY_COMPARE(clientFailed.count(), 2);
    QCOMPARE(connectionErrorCode(clientFailed.at(0).at(1).value<ErrorInfo>()), 26);
    QCOMPARE(connectionErrorCode(clientFailed.at(1).at(1).value<ErrorInfo>()), 26);
    QCOMPARE(clientFailed.at(0).at(2).toBool(), false);
    QVERIFY(peer.values().isEmpty());
}

void tst_QObjectEndpointRequesting::refusesPeerCallWithInvalidIdAfterValidOnes_data()
{
    QTest::addColumn<bool>("invalidObjectId");
    QTest::addColumn<bool>("invalidConnectionId");

    QTest::newRow("object id") << true << false;
    QTest::newRow("connection id") << false << true;
}

// The ids of a first call through the connection were valid; those of the second are not.
void tst_QObjectEndpointRequesting::refusesPeerCallWithInvalidIdAfterValidOnes()
{
    QFETCH(bool, invalidObjectId);
    QFETCH(bool, invalidConnectionId);

    LocalPeer peer;
    QByteArray peerId;
    const QByteArray connectionId
        = connectRemoteSignal("2valueChanged(int)", &peer, "1onValue(int)", &peerId);
    QVERIFY(!connectionId.isEmpty());
    // Takes the id by value, so only the copy is changed and the original can still be used for
    // the valid parts of the message.
    const auto spoiled = [](QByteArray id) {
        id[0] = 'x';
        return id;
    };
    QSignalSpy clientCalled(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    QSignalSpy clientFailed(clientEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    // Goes through first with both ids valid. An endpoint that trusted an id because the previous
    // one was good would let the next message pass as well.
    serverEndpoint->messenger()->sendMessage(QVariant::fromValue(
        CallSlotRequest(peerId, generateId(), "1onValue(int)", { 1 }, connectionId)));
    QTRY_COMPARE(clientCalled.count(), 1);
    serverEndpoint->messenger()->sendMessage(QVariant::fromValue(
        CallSlotRequest(invalidObjectId ? spoiled(peerId) : peerId, generateId(), "1onValue(int)",
                        { 2 }, invalidConnectionId ? spoiled(connectionId) : connectionId)));
    QTRY_COMPARE(clientFailed.count(), 1);
    QCOMPARE(clientFailed.first().at(1).value<ErrorInfo>(), makeErrorInfo(InvalidMessageError));
    QCOMPARE(clientCalled.count(), 1);
    // Only the 1 of the first call arrived; the 2 of the refused one never reached the slot.
    QCOMPARE(peer.values(), QList<int> { 1 });
}

void tst_QObjectEndpointRequesting::wiresLocalSideFromOwnRequestNotFromEchoedCopy()
{
    LocalPeer asked;
    LocalPeer named;
    const QByteArray askedId = clientEndpoint->addLocalObject(&asked);
    const QByteArray namedId = clientEndpoint->addLocalObject(&named);
    QSignalSpy connected(clientEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    // The event loop has not run since this request, so the server has not read it yet. That is
    // what lets the hand-made answer below go out ahead of the real one.
    const QByteArray connectionId = clientEndpoint->requestConnection(
        objectId, "2valueChanged(int)", askedId, "1onValue(int)");
    // A peer's answer that names another receiver and slot; it arrives before the true answer.
    serverEndpoint->messenger()->sendMessage(QVariant::fromValue(
        ConnectionResponse(true, ErrorInfo(),
                           ConnectionRequest(connectionId, objectId, "2valueChanged(int)", namedId,
                                             "1onValueThrowing(int)"))));
    QTRY_COMPARE(connected.count(), 1);

    // If the client wired what the answer names, 6 would go to the other peer. It goes to the one
    // in the client's own request, since only the connection id links the answer to it.
    calculator->lastInstance()->setValue(6);
    QTRY_COMPARE(asked.values(), QList<int>({ 6 }));
    QVERIFY(named.values().isEmpty());
}

void tst_QObjectEndpointRequesting::callsLocalSlotReturningUntravellableType()
{
    LocalPeer peer;
    QVERIFY(!connectRemoteSignal("2valueChanged(int)", &peer, "1onValueReturningRectangle(int)")
                 .isEmpty());
    QSignalSpy serverFailed(serverEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    QSignalSpy clientCalled(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    calculator->lastInstance()->setValue(2);
    QTRY_COMPARE(clientCalled.count(), 1);
    // The slot runs and the call counts as successful; the rectangle it returns is left out and an
    // invalid QVariant is reported, with no failure on the server.
    QCOMPARE(clientCalled.first().at(1), QVariant());
    QCOMPARE(peer.values(), QList<int>({ 2 }));
    QCOMPARE(serverFailed.count(), 0);
}

void tst_QObjectEndpointRequesting::callsLocalObjectOfAnotherThreadInItsThread()
{
    QThread worker;
    worker.start();
    auto* peer = new LocalPeer;
    // QObject allows this only from the thread the object lives in and only without a parent. It
    // comes before registration, so the endpoint meets the object already living in the worker.
    peer->moveToThread(&worker);
    QVERIFY(!connectRemoteSignal("2valueChanged(int)", peer, "1onValue(int)").isEmpty());
    QSignalSpy clientCalled(clientEndpoint.data(), &QObjectEndpoint::slotCalled);

    calculator->lastInstance()->setValue(11);
    QTRY_COMPARE(peer->values(), QList<int>({ 11 }));
    // The slot must run in the object's own thread, not in the thread of the endpoint that
    // received the call.
    QCOMPARE(peer->lastCallThread.load(), &worker);
    QTRY_COMPARE(clientCalled.count(), 1);
    QCOMPARE(clientCalled.first().at(1), QVariant());

    // The peer may only be deleted in its own thread. Connected before quit(), the deferred
    // deletion is still carried out as the thread finishes.
    QObject::connect(&worker, &QThread::finished, peer, &QObject::deleteLater);
    worker.quit();
    // Destroying a QThread that is still running ends the program, so the test waits for it before
    // worker leaves scope.
    QVERIFY(worker.wait(5000));
}

void tst_QObjectEndpointRequesting::dropsExceptionOfLocalSlotInAnotherThread()
{
    QThread worker;
    worker.start();
    auto* peer = new LocalPeer;
    peer->moveToThread(&worker);
    QVERIFY(!connectRemoteSignal("2valueChanged(int)", peer, "1onValueThrowing(int)").isEmpty());
    QSignalSpy serverFailed(serverEndpoint.data(), &QObjectEndpoint::slotCallFailed);

    calculator->lastInstance()->setValue(1);
    // The second value shows that the exception of the first call ended neither the worker's event
    // loop nor the connection: both 1 and 2 arrive, in order.
    calculator->lastInstance()->setValue(2);
    QTRY_COMPARE(peer->values(), QList<int>({ 1, 2 }));
    QCOMPARE(peer->lastCallThread.load(), &worker);
    // An exception thrown in another thread comes too late for the answer, so the server hears of
    // no failure.
    QCOMPARE(serverFailed.count(), 0);

    QObject::connect(&worker, &QThread::finished, peer, &QObject::deleteLater);
    worker.quit();
    QVERIFY(worker.wait(5000));
}

void tst_QObjectEndpointRequesting::localEmitterOfAnotherThreadGoneBeforeAnswerFailsConnection()
{
    QThread worker;
    worker.start();
    auto* peer = new LocalPeer;
    peer->moveToThread(&worker);
    const QByteArray peerId = clientEndpoint->addLocalObject(peer);
    const QByteArray connectionId
        = clientEndpoint->requestConnection(peerId, "2localValue(int)", objectId, "1add(int)");

    // The emitter goes in its own thread; the news reaches the endpoint only through its event
    // loop, after the answer that is handled here first.
    QMetaObject::invokeMethod(
        peer, [peer] { delete peer; }, Qt::BlockingQueuedConnection);
    // The blocking invocation has returned, so the emitter is gone, while its queued news still
    // waits in this thread. The spies may be set up only now, since nothing has been delivered
    // meanwhile.
    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::connectionToRemoteObjectFailed);
    QSignalSpy connected(clientEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    // Handing the answer to the messenger directly handles it at once, without running the event
    // loop. Waiting for the server's real answer would let the news of the destruction in first.
    clientEndpoint->messenger()->deliver(QVariant::fromValue(ConnectionResponse(
        true, ErrorInfo(),
        ConnectionRequest(connectionId, peerId, "2localValue(int)", objectId, "1add(int)"))));
    QCOMPARE(connected.count(), 0);
    // Although the answer says success, the client has nothing left to connect on its side, so it
    // reports a failure of its own request with code 16.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), connectionId);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), 16);
    QCOMPARE(failed.first().at(2).toBool(), true);

    worker.quit();
    QVERIFY(worker.wait(5000));
}

// A local object of another thread is destroyed there and a new one is made at the same address
// before the first one's destroyed() has reached the endpoint; the late news ends only the
// entries of the object that is gone.
void tst_QObjectEndpointRequesting::lateNewsOfAGoneObjectSparesANewOneAtItsAddress()
{
    QThread worker;
    worker.start();
    // Functors invoked on this object run in the worker's thread. The peers cannot serve for that,
    // as one is destroyed and the other created inside such a functor.
    auto* workerContext = new QObject;
    workerContext->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, workerContext, &QObject::deleteLater);
    // Raw storage forces both peers to the same address, which the heap would not guarantee. It
    // also means neither may be deleted: their destructors are called by hand.
    std::aligned_storage_t<sizeof(LocalPeer), alignof(LocalPeer)> storage;
    auto* gone = new (&storage) LocalPeer;
    gone->moveToThread(&worker);
    clientEndpoint->addLocalObject(gone);

    LocalPeer* peer = nullptr;
    // Blocks until the work is done, so changes to peer are visible here afterwards. It needs the
    // worker's event loop to be running, or it would wait forever.
    const auto runInWorker = [workerContext](const std::function<void()>& work) {
        QMetaObject::invokeMethod(workerContext, work, Qt::BlockingQueuedConnection);
    };
    // Both steps happen in the worker while this thread is blocked, so the endpoint cannot read
    // the first object's destroyed() in between. Being constructed there, the new peer also
    // belongs to the worker's thread.
    runInWorker([&] {
        gone->~LocalPeer();
        peer = new (&storage) LocalPeer;
    });
    // Also runs when a check below returns early. The peer is destroyed first, in its own thread,
    // because that needs the event loop which quit() ends. Declared after storage, peer and
    // runInWorker, the guard runs before they go.
    const auto cleanup = qScopeGuard([&] {
        runInWorker([&] { peer->~LocalPeer(); });
        worker.quit();
        worker.wait();
    });
    QCOMPARE(static_cast<void*>(peer), static_cast<void*>(gone));

    QSignalSpy connected(clientEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::connectionToRemoteObjectFailed);
    // At this point the endpoint still holds the entry of the old object with the same address.
    // Entries told apart by address alone would be removed together once the late news is read.
    const QByteArray peerId = clientEndpoint->addLocalObject(peer);
    clientEndpoint->requestConnection(objectId, "2valueChanged(int)", peerId, "1onValue(int)");
    // Waits for either outcome, so a failure shows at once and not as a timeout. The late news is
    // read in this same event loop.
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() + failed.count() > 0, 5000);
    QVERIFY2(failed.isEmpty(), "The connection of the new object failed.");
    // The value has to reach the new object, which shows that its entry and its connection both
    // outlived the news of the old one.
    calculator->lastInstance()->setValue(7);
    QTRY_COMPARE(peer->values(), QList<int>({ 7 }));
}

// Runs the tests under a QCoreApplication, which gives the event loop that the spies and QTRY_
// macros need without a display. The .moc file is included because a class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(tst_QObjectEndpointRequesting)
#include "tst_qobjectendpointrequesting.moc"
