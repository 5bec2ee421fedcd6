// The answering side of the QObject endpoint: the server end's answers to instantiation,
// slot-call and connection requests that arrive over a real WebSocket, including re-entrant
// slots. Requests the client's own checks would refuse are sent by hand on the client
// endpoint's messenger.

#include "Calculator.h"
#include "CallSlotRequest.h"
#include "ConnectionRequest.h"
#include "DisconnectionRequest.h"
#include "LocalPeer.h"
#include "ProtocolStackFixture.h"

#include <QEventLoop>
#include <QRect>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <limits>

using namespace Vorn;
using namespace ProtocolTest;

namespace {

// Host and port in these addresses select nothing: the "path cleaned, host and port ignored" row
// reaches the same class through another scheme, host and port. The paths must match the ones
// published in init().
const QUrl calculatorUrl(QStringLiteral("vorn://127.0.0.1:1234/calculator"));
const QUrl nullFactoryUrl(QStringLiteral("vorn://127.0.0.1:1234/nothing"));
const QUrl hookedFactoryUrl(QStringLiteral("vorn://127.0.0.1:1234/hooked"));

// Counts from 1, so the expected results can be worked out by hand: ints(10) is 1 to 10 with the
// sum 55, and ints(11) is one more than the ten arguments a call may carry.
QVariantList ints(int count)
{
    QVariantList values;
    for (int i = 1; i <= count; ++i)
        values.append(i);
    return values;
}

} // namespace

// Each test, and each data row, gets a fresh pair of connected endpoints and one Calculator living
// on the server side, all built by init(). Requests mostly start at clientEndpoint, and the spies
// on both endpoints are then compared. The trailing bool of the spied signals tells the two sides
// apart: it is true at the endpoint that made the request, or on whose side the object lived or
// the disconnection began, and false at the other. Numeric codes are read from an ErrorInfo
// through connectionErrorCode().
class tst_QObjectEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersInstantiation_data();
    void answersInstantiation();
    void refusesSecondInstantiationWithSameObjectId();
    void clientEndpointRefusesInstantiationWith12();
    void answersInstantiationWhoseArgumentCannotBeWrittenBack_data();
    void answersInstantiationWhoseArgumentCannotBeWrittenBack();
    void endpointReleasedWhileFactoryRunsDeletesNewObject();

    void answersSlotCall_data();
    void answersSlotCall();
    void keepsServingAfterSlotThrows();
    void refusesCallThroughUnknownConnectionWith26();
    void normalisesDistinctSlotTextsBeyondCacheSize();

    void answersConnectionRequest_data();
    void answersConnectionRequest();

    void answersDisconnectionAndStopsDelivering();
    void unknownDisconnectionIsError11();
    void crossingDisconnectionsAreEachAnswered();

    void slotThatDeletesItsObjectIsAnsweredAndReported();
    void slotThatEmitsConnectedSignalDeliversItAndAnswers();
    void slotThatSpinsEventLoopLetsOtherCallsThrough();
    void endpointReleasedInSlotsEventLoopDeletesObjectOnlyAfterSlotReturns();

    void destroyedServerObjectEndsItsConnections();
    void destroyingEndpointDeletesCreatedObjectsWithoutTellingPeer();

private:
    // Sends a request on the client endpoint's messenger, as a peer that skips every check.
    void sendRaw(const QVariant& message) { clientEndpoint->messenger()->sendMessage(message); }
    QByteArray connectPeer(const QByteArray& signal, LocalPeer* peer, const QByteArray& slot);

    // Rebuilt for each test, so no published class, endpoint or instance list carries over to the
    // next one.
    std::unique_ptr<ProtocolStackFixture> stacks;
    // Run by the factory of the class published under hookedFactoryUrl before it creates.
    std::function<void()> factoryHook;
    // Both registrations are set anew by init(). Tests use them to reach the server's real objects
    // directly, past the protocol.
    RegisteredClass<Calculator>* hooked = nullptr;
    RegisteredClass<Calculator>* calculator = nullptr;
    // These are shared owners. A test that wants the server endpoint gone has to clear
    // stacks->serverEndpoints and reset serverEndpoint as well, since either reference would keep
    // the endpoint alive.
    QSharedPointer<QObjectEndpoint> clientEndpoint;
    QSharedPointer<QObjectEndpoint> serverEndpoint;
    // Id of the Calculator that init() creates. Until a test creates another one under the same
    // registration, calculator->lastInstance() is that object.
    QByteArray objectId;
};

// Publishes the three classes first, then opens the connection, pairs the two endpoints and
// creates the object the tests work on. A QVERIFY that fails here returns early, and Qt Test then
// does not run the test function, so tests may take the members as set.
void tst_QObjectEndpoint::init()
{
    stacks.reset(new ProtocolStackFixture);
    calculator = stacks->publisher.publish<Calculator>(QStringLiteral("/calculator"));
    // This factory is found but yields no object, which the "factory creates nothing" row expects
    // to be refused with 12, the same code as for an unknown path.
    stacks->publisher.publish<Calculator>(
        QStringLiteral("/nothing"),
        [](QSharedPointer<Vorn::ConnectionInformation>) -> QObject* { return nullptr; });
    // Qt Test runs every test function on the same object, so a hook set by one test would still
    // be in place for the next without this.
    factoryHook = nullptr;
    hooked = stacks->publisher.publish<Calculator>(
        QStringLiteral("/hooked"),
        [this](QSharedPointer<Vorn::ConnectionInformation> information) -> QObject* {
            // The member is read when the factory runs, not when the class is published, so a test
            // can set its hook after init() has finished.
            if (factoryHook)
                factoryHook();
            return new Calculator(information);
        });
    QVERIFY(stacks->open());
    clientEndpoint = stacks->createClientEndpoint();
    QVERIFY(clientEndpoint);
    // The server's counterpart of this client endpoint is looked up so that tests can watch both
    // ends of the same conversation.
    serverEndpoint = stacks->serverEndpointOf(clientEndpoint);
    QVERIFY(serverEndpoint);
    objectId = ProtocolStackFixture::instantiate(clientEndpoint, "Calculator", calculatorUrl);
    QVERIFY(!objectId.isEmpty());
}

// Lets go of this object's endpoint references before the fixture is destroyed, so that none of
// them outlives it here. Resetting is harmless for the tests that have already released
// serverEndpoint.
void tst_QObjectEndpoint::cleanup()
{
    clientEndpoint.reset();
    serverEndpoint.reset();
    stacks.reset();
}

// Connects a signal of the server's Calculator to a slot of a local object and waits for the
// confirmation. Returns the connection id, or an empty array if none comes within five seconds. A
// refusal is not watched for, so it too shows up as that timeout; callers check for an empty id
// before going on.
QByteArray tst_QObjectEndpoint::connectPeer(const QByteArray& signal, LocalPeer* peer,
                                            const QByteArray& slot)
{
    // The spy has to exist before the request is made. wait() counts emissions that happen while
    // it runs, so the helper relies on the answer coming in through the event loop.
    QSignalSpy connected(clientEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    const QByteArray peerId = clientEndpoint->addLocalObject(peer);
    const QByteArray connectionId
        = clientEndpoint->requestConnection(objectId, signal, peerId, slot);
    if (!connected.wait(5000))
        return QByteArray();
    return connectionId;
}

// An expectedCode of -1 stands for success; any other value is the error code the refusal must
// carry.
void tst_QObjectEndpoint::answersInstantiation_data()
{
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("expectedCode");
    QTest::newRow("registered class") << QByteArray("Calculator") << calculatorUrl << -1;
    // "/x/../calculator" cleans to "/calculator", the published path.
    QTest::newRow("path cleaned, host and port ignored")
        << QByteArray("Calculator") << QUrl("vorns://Other.Host:99/x/../calculator") << -1;
    // The explicit length of 15 is 10 letters, the zero byte and 4 more letters. Without it the
    // constructor would stop at the zero byte, and the row would merely repeat the first one.
    QTest::newRow("class name counted up to a zero byte")
        << QByteArray("Calculator\0junk", 15) << calculatorUrl << -1;
    QTest::newRow("unknown path") << QByteArray("Calculator") << QUrl("vorn://h/unknown") << 12;
    // Paths are compared with case, and so are class names two rows further down.
    QTest::newRow("path in other case")
        << QByteArray("Calculator") << QUrl("vorn://h/Calculator") << 12;
    QTest::newRow("class name in other case") << QByteArray("calculator") << calculatorUrl << 12;
    QTest::newRow("factory creates nothing") << QByteArray("Calculator") << nullFactoryUrl << 12;
}

void tst_QObjectEndpoint::answersInstantiation()
{
    QFETCH(QByteArray, className);
    QFETCH(QUrl, url);
    QFETCH(int, expectedCode);
    QSignalSpy instantiated(clientEndpoint.data(), &QObjectEndpoint::instantiatedQObject);
    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::qObjectInstantiationFailed);
    QSignalSpy serverFailed(serverEndpoint.data(), &QObjectEndpoint::qObjectInstantiationFailed);
    // The spies are already in place, and the returned id is what ties the answer to this request
    // rather than to the instantiation done in init().
    const QByteArray id
        = ProtocolStackFixture::requestInstantiation(clientEndpoint, className, url);

    if (expectedCode < 0) {
        QTRY_COMPARE(instantiated.count(), 1);
        QCOMPARE(instantiated.first().at(0).toByteArray(), id);
        QCOMPARE(instantiated.first().at(1).toBool(), true);
        QCOMPARE(failed.count(), 0);
        return;
    }
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), id);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), expectedCode);
    // No waiting is needed here: the client's failure comes from the server's answer, so the
    // server is expected to have reported its own side by then.
    QCOMPARE(serverFailed.count(), 1);
    QCOMPARE(serverFailed.first().at(2).toBool(), false);
    QCOMPARE(instantiated.count(), 0);
}

// An object id that is already in use must not replace the object behind it. The request is
// refused with 11, the factory is not run again, and the first object stays reachable under its
// id.
void tst_QObjectEndpoint::refusesSecondInstantiationWithSameObjectId()
{
    // Taken before the duplicate request, so that the last check looks at the original object
    // whatever the registration holds afterwards.
    Calculator* first = calculator->lastInstance();
    QSignalSpy failed(serverEndpoint.data(), &QObjectEndpoint::qObjectInstantiationFailed);
    sendRaw(QVariant::fromValue(
        InstantiateQObjectRequest("Calculator", objectId, calculatorUrl, QVariant())));
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), 11);
    QCOMPARE(calculator->instances.size(), 1);

    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    // Calls through the contested id. A total of 3 on the first object shows that the id still
    // leads there.
    clientEndpoint->requestSlotCall(objectId, "add", { 3 });
    QTRY_COMPARE(called.count(), 1);
    QCOMPARE(first->total, 3);
}

// Both outcomes are covered because the success answer and the failure answer each have to cope
// with the argument.
void tst_QObjectEndpoint::answersInstantiationWhoseArgumentCannotBeWrittenBack_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("instantiated") << calculatorUrl << true;
    QTest::newRow("refused") << QUrl(QStringLiteral("vorn://localhost/missing")) << false;
}

// A float that a finite double beyond its range saturated to infinity on reading, as a peer's
// constructor argument: the answer, which echoes the request, must still reach the peer.
void tst_QObjectEndpoint::answersInstantiationWhoseArgumentCannotBeWrittenBack()
{
    QFETCH(QUrl, url);
    QFETCH(bool, succeeds);

    // The request is made by hand, so its id is entered among the client's pending instantiations.
    // Otherwise the client would not take the answer as belonging to a request of its own.
    const QByteArray id = generateId();
    clientEndpoint->pendingInstantiations().insert(id);
    QSignalSpy instantiated(clientEndpoint.data(), &QObjectEndpoint::instantiatedQObject);
    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::qObjectInstantiationFailed);
    // Handed straight to the server's messenger as if it had just been received, so the infinite
    // value never has to be written by the client.
    serverEndpoint->messenger()->deliver(QVariant::fromValue(InstantiateQObjectRequest(
        "Calculator", id, url, QVariant(std::numeric_limits<float>::infinity()))));
    // Waits for either outcome, so a wrong one fails at the next comparison instead of running
    // into the timeout.
    QTRY_COMPARE(instantiated.count() + failed.count(), 1);
    QCOMPARE(instantiated.count(), succeeds ? 1 : 0);
    QCOMPARE((succeeds ? instantiated : failed).first().at(0).toByteArray(), id);
}

// The roles are swapped: the server endpoint asks and the client endpoint refuses. Hence the flag
// is true at the server, and the client reports the same failure on its own side.
void tst_QObjectEndpoint::clientEndpointRefusesInstantiationWith12()
{
    QSignalSpy failed(serverEndpoint.data(), &QObjectEndpoint::qObjectInstantiationFailed);
    QSignalSpy clientFailed(clientEndpoint.data(), &QObjectEndpoint::qObjectInstantiationFailed);
    const QByteArray id
        = ProtocolStackFixture::requestInstantiation(serverEndpoint, "Calculator", calculatorUrl);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), id);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), 12);
    QCOMPARE(failed.first().at(2).toBool(), true);
    QCOMPARE(clientFailed.count(), 1);
}

void tst_QObjectEndpoint::endpointReleasedWhileFactoryRunsDeletesNewObject()
{
    // The class's factory waits in an event loop of its own, in which the endpoint goes.
    factoryHook = [this] {
        QEventLoop loop;
        // The zero timer fires once loop.exec() is running. Capturing by reference works because
        // exec() keeps this stack frame alive until quit().
        QTimer::singleShot(0, &loop, [&] {
            stacks->serverEndpoints.clear();
            serverEndpoint.reset();
            loop.quit();
        });
        loop.exec();
    };
    QSignalSpy clientFinished(clientEndpoint.data(), &QObjectEndpoint::finished);
    ProtocolStackFixture::requestInstantiation(clientEndpoint, "Calculator", hookedFactoryUrl);
    QTRY_COMPARE(clientFinished.count(), 1);
    // One object was created in spite of the release. Its entry stays in the list and turns null
    // once the object is deleted, which the next check waits for.
    QCOMPARE(hooked->instances.size(), 1);
    QTRY_VERIFY2(hooked->instances.first().isNull(), "the object made for no endpoint was kept");
}

// The leading digit of a slot text is the one Qt's SLOT() and SIGNAL() macros add, 1 for slots and
// 2 for signals. In these rows 11 goes with requests that are malformed in themselves or over the
// limit of ten, 14 with calls that do not fit the object's slots or whose result cannot travel,
// and 21 with a slot that throws.
void tst_QObjectEndpoint::answersSlotCall_data()
{
    QTest::addColumn<QByteArray>("slotText");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QVariant>("expectedResult");
    // Kept apart from the code because a failed call may still have run the slot: a refusal up
    // front leaves the object untouched, while a slot that throws or returns something unsendable
    // has already had its effects.
    QTest::addColumn<bool>("invoked");

    QTest::newRow("int result") << QByteArray("1add(int)") << QVariantList { 3 } << -1
                                << QVariant(3) << true;
    QTest::newRow("void slot answers an invalid result")
        << QByteArray("1doNothing()") << QVariantList() << -1 << QVariant() << true;
    // qint64 is a typedef of qlonglong, so the text names the alias while the argument has the
    // underlying type. 21 doubled gives 42.
    QTest::newRow("alias in the slot text")
        << QByteArray("1twice(qint64)") << QVariantList { qlonglong(21) } << -1
        << QVariant(qlonglong(42)) << true;
    // The largest call that is accepted: ten parameters and ten arguments, 1 to 10, adding up to
    // 55.
    QTest::newRow("ten arguments")
        << QByteArray("1sumOfTen(int,int,int,int,int,int,int,int,int,int)") << ints(10) << -1
        << QVariant(55) << true;
    QTest::newRow("arguments beyond the parameters are ignored")
        << QByteArray("1add(int)") << QVariantList { 4, QStringLiteral("extra") } << -1
        << QVariant(4) << true;
    // The expected value is the string itself, not a QVariant wrapped in another one.
    QTest::newRow("QVariant result travels as its value")
        << QByteArray("1variantResult(int)") << QVariantList { 4 } << -1
        << QVariant(QStringLiteral("value 4")) << true;
    QTest::newRow("unknown slot") << QByteArray("1noSuchSlot(int)") << QVariantList { 1 } << 14
                                  << QVariant() << false;
    QTest::newRow("untagged slot of a published object")
        << QByteArray("1untaggedSlot(int)") << QVariantList { 1 } << 14 << QVariant() << false;
    QTest::newRow("argument of another type")
        << QByteArray("1add(int)") << QVariantList { QStringLiteral("1") } << 14 << QVariant()
        << false;
    // Surplus arguments are dropped, as the "extra" row shows, but missing ones are not filled in.
    QTest::newRow("too few arguments")
        << QByteArray("1add(int)") << QVariantList() << 14 << QVariant() << false;
    QTest::newRow("QVariant parameter")
        << QByteArray("1takesVariant(QVariant)") << QVariantList { 1 } << 14 << QVariant() << false;
    QTest::newRow("return type that cannot travel is refused before the call")
        << QByteArray("1rectangle()") << QVariantList() << 14 << QVariant() << false;
    // The declared return type is acceptable here and the content is known only after the call, so
    // the slot has run when the answer turns into 14. Compare the row before, where the return
    // type alone decides and nothing runs.
    QTest::newRow("QVariant result holding a value that cannot travel")
        << QByteArray("1unsendableVariantResult()") << QVariantList() << 14 << QVariant() << true;
    QTest::newRow("slot that throws")
        << QByteArray("1throwing(int)") << QVariantList { -1 } << 21 << QVariant() << true;
    // Ten arguments keep the argument list within its limit, so it is the parameter count of the
    // text that is refused.
    QTest::newRow("slot with eleven parameters")
        << QByteArray("1eleven(int,int,int,int,int,int,int,int,int,int,int)") << ints(10) << 11
        << QVariant() << false;
    // add(int) would ignore surplus arguments, yet eleven of them are refused: the limit applies
    // to the request, whatever the slot needs.
    QTest::newRow("eleven arguments")
        << QByteArray("1add(int)") << ints(11) << 11 << QVariant() << false;
    QTest::newRow("signal-coded slot text")
        << QByteArray("2add(int)") << QVariantList { 1 } << 11 << QVariant() << false;
    QTest::newRow("slot text without parentheses")
        << QByteArray("1add") << QVariantList { 1 } << 11 << QVariant() << false;
    QTest::newRow("pointer parameter")
        << QByteArray("1add(int*)") << QVariantList { 1 } << 11 << QVariant() << false;
}

void tst_QObjectEndpoint::answersSlotCall()
{
    QFETCH(QByteArray, slotText);
    QFETCH(QVariantList, arguments);
    QFETCH(int, expectedCode);
    QFETCH(QVariant, expectedResult);
    QFETCH(bool, invoked);

    QSignalSpy serverCalled(serverEndpoint.data(), &QObjectEndpoint::slotCalled);
    QSignalSpy serverFailed(serverEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    QSignalSpy clientError(clientEndpoint.data(), &QObjectEndpoint::error);
    const QByteArray slotCallId = generateId();
    sendRaw(QVariant::fromValue(
        CallSlotRequest(objectId, slotCallId, slotText, arguments.toVector(), QByteArray())));

    // The hand-sent call is pending nowhere at the client, so its answer is an invalid message
    // there: that it arrives at all shows the request was answered.
    QTRY_COMPARE(clientError.count(), 1);
    // Exactly one report, success or failure. The sum also catches a call that is reported twice.
    QCOMPARE(serverCalled.count() + serverFailed.count(), 1);
    if (expectedCode < 0) {
        QCOMPARE(serverCalled.count(), 1);
        QCOMPARE(serverCalled.first().at(0).toByteArray(), slotCallId);
        QCOMPARE(serverCalled.first().at(1), expectedResult);
        QCOMPARE(serverCalled.first().at(2).toBool(), false);
    } else {
        QCOMPARE(serverFailed.count(), 1);
        QCOMPARE(serverFailed.first().at(0).toByteArray(), slotCallId);
        QCOMPARE(connectionErrorCode(serverFailed.first().at(1).value<ErrorInfo>()), expectedCode);
    }
    // The count starts at zero for each row, since init() creates a new Calculator every time.
    QCOMPARE(calculator->lastInstance()->invocations, invoked ? 1 : 0);
}

// An exception from one slot must stay confined to that call. Both requests go out back to back,
// so the second is already on its way when the first one throws; -5 makes the slot throw and 5 is
// returned as it is.
void tst_QObjectEndpoint::keepsServingAfterSlotThrows()
{
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    const QByteArray throwing = clientEndpoint->requestSlotCall(objectId, "throwing", { -5 });
    const QByteArray working = clientEndpoint->requestSlotCall(objectId, "throwing", { 5 });
    QTRY_COMPARE(called.count(), 1);
    // The throwing call was sent first, so its failure must be there by the time the second call's
    // answer arrives.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), throwing);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), 21);
    QCOMPARE(failed.first().at(2).toBool(), true);
    QCOMPARE(called.first().at(0).toByteArray(), working);
    QCOMPARE(called.first().at(1), QVariant(5));
}

// The last argument of the request names the connection a call comes through. A well-formed id
// that belongs to no connection gives 26, while text that is no id at all makes the request itself
// invalid and gives 11. The slot is not run in either case, although object, slot and argument are
// all valid.
void tst_QObjectEndpoint::refusesCallThroughUnknownConnectionWith26()
{
    QSignalSpy serverFailed(serverEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    sendRaw(QVariant::fromValue(
        CallSlotRequest(objectId, generateId(), "1add(int)", { 1 }, generateId())));
    sendRaw(QVariant::fromValue(
        CallSlotRequest(objectId, generateId(), "1add(int)", { 1 }, "not an id")));
    QTRY_COMPARE(serverFailed.count(), 2);
    QCOMPARE(connectionErrorCode(serverFailed.at(0).at(1).value<ErrorInfo>()), 26);
    QCOMPARE(connectionErrorCode(serverFailed.at(1).at(1).value<ErrorInfo>()), 11);
    QCOMPARE(calculator->lastInstance()->invocations, 0);
}

void tst_QObjectEndpoint::normalisesDistinctSlotTextsBeyondCacheSize()
{
    // Each text differs only in white space, so each is a new key of the cache.
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    QSignalSpy serverCalled(serverEndpoint.data(), &QObjectEndpoint::slotCalled);
    // Spaces run from 0 to 39, and all forty texts name the same slot add(int).
    for (int i = 0; i < 40; ++i) {
        const QByteArray text = "1add(" + QByteArray(i, ' ') + "int)";
        sendRaw(QVariant::fromValue(CallSlotRequest(objectId, generateId(), text, { 1 }, {})));
    }
    QTRY_COMPARE(serverCalled.count(), 40);
    // add() returns the running total, so forty calls with 1 end at 40. A text that was normalised
    // wrongly or a call that was lost would leave a smaller number.
    QCOMPARE(serverCalled.last().at(1), QVariant(40));
}

// A code of -1 means accepted, and -2 marks the single row where both ends are the server's own
// object. Otherwise 17 concerns the signal, 18 the slot and 19 a pair whose parameters do not fit
// together.
void tst_QObjectEndpoint::answersConnectionRequest_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("receiverIsServerObject");
    QTest::addColumn<int>("expectedCode");

    QTest::newRow("tagged signal to remote slot")
        << QByteArray("2valueChanged(int)") << QByteArray("1onValue(int)") << false << -1;
    // As with Qt's own connections, a slot may take fewer parameters than the signal has; here the
    // QString is dropped.
    QTest::newRow("signal with more parameters than the slot")
        << QByteArray("2pairChanged(int,QString)") << QByteArray("1onValue(int)") << false << -1;
    QTest::newRow("remote signal to tagged slot")
        << QByteArray("2localValue(int)") << QByteArray("1add(int)") << true << -1;
    // Refused with 11 because a connection must join the two sides. The marker is turned into that
    // code by the test function.
    QTest::newRow("both ends on the server")
        << QByteArray("2valueChanged(int)") << QByteArray("1add(int)") << true << -2;
    QTest::newRow("untagged signal")
        << QByteArray("2untaggedSignal(int)") << QByteArray("1onValue(int)") << false << 17;
    QTest::newRow("slot text as signal")
        << QByteArray("1valueChanged(int)") << QByteArray("1onValue(int)") << false << 17;
    QTest::newRow("signal text as slot")
        << QByteArray("2valueChanged(int)") << QByteArray("2onValue(int)") << false << 18;
    QTest::newRow("slot needs a parameter the signal lacks")
        << QByteArray("2valueChanged(int)") << QByteArray("1onPair(int,QString)") << false << 19;
    QTest::newRow("signal with a QVariant parameter")
        << QByteArray("2variantChanged(QVariant)") << QByteArray("1onVariant(QVariant)") << false
        << 17;
    QTest::newRow("untagged slot as receiver")
        << QByteArray("2localValue(int)") << QByteArray("1untaggedSlot(int)") << true << 18;
}

void tst_QObjectEndpoint::answersConnectionRequest()
{
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, slot);
    QFETCH(bool, receiverIsServerObject);
    QFETCH(int, expectedCode);

    QSignalSpy serverConnected(serverEndpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    QSignalSpy serverFailed(serverEndpoint.data(),
                            &QObjectEndpoint::connectionToRemoteObjectFailed);
    const QByteArray connectionId = generateId();
    // In the -2 row the other end is the server's object too. In all other rows a fresh id stands
    // in for an object of the client, one that the server does not hold.
    const QByteArray otherId = expectedCode == -2 ? objectId : generateId();
    if (expectedCode == -2)
        expectedCode = 11;
    // The constructor takes the sender with its signal first, then the receiver with its slot, so
    // the server's object moves from one place to the other according to the row.
    const ConnectionRequest request = receiverIsServerObject
        ? ConnectionRequest(connectionId, otherId, signal, objectId, slot)
        : ConnectionRequest(connectionId, objectId, signal, otherId, slot);
    sendRaw(QVariant::fromValue(request));

    QTRY_COMPARE(serverConnected.count() + serverFailed.count(), 1);
    if (expectedCode < 0) {
        QCOMPARE(serverConnected.first().at(0).toByteArray(), connectionId);
        QCOMPARE(serverConnected.first().at(1).toBool(), false);
        return;
    }
    QCOMPARE(serverFailed.count(), 1);
    QCOMPARE(serverFailed.first().at(0).toByteArray(), connectionId);
    QCOMPARE(connectionErrorCode(serverFailed.first().at(1).value<ErrorInfo>()), expectedCode);
}

// A disconnection has to be confirmed to both sides and has to stop forwarding at once. Asking for
// it a second time must be harmless.
void tst_QObjectEndpoint::answersDisconnectionAndStopsDelivering()
{
    LocalPeer peer;
    const QByteArray connectionId = connectPeer("2valueChanged(int)", &peer, "1onValue(int)");
    QVERIFY(!connectionId.isEmpty());
    QSignalSpy clientDisconnected(clientEndpoint.data(),
                                  &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy serverDisconnected(serverEndpoint.data(),
                                  &QObjectEndpoint::disconnectedFromRemoteObject);
    clientEndpoint->requestDisconnection(connectionId);
    QTRY_COMPARE(clientDisconnected.count(), 1);
    QCOMPARE(clientDisconnected.first().at(0).toByteArray(), connectionId);
    QCOMPARE(clientDisconnected.first().at(1).toBool(), true);
    QCOMPARE(serverDisconnected.count(), 1);
    QCOMPARE(serverDisconnected.first().at(1).toBool(), false);

    // A slot call after the emission shows whether the emission had been forwarded.
    calculator->lastInstance()->setValue(5);
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    // Messages arrive in order, so a forwarded emission of 5 would reach the peer before the
    // answer to this later call. Without such a marker, an empty list could just mean that nothing
    // had arrived yet.
    clientEndpoint->requestSlotCall(objectId, "doNothing", {});
    QTRY_COMPARE(called.count(), 1);
    QVERIFY(peer.values().isEmpty());

    // Disconnecting again sends nothing and reports nothing.
    clientEndpoint->requestDisconnection(connectionId);
    QSignalSpy serverError(serverEndpoint.data(), &QObjectEndpoint::error);
    // The same marker technique: had the repeated request been sent, the server would have met it
    // before this call and reported an error, as unknownDisconnectionIsError11 shows.
    clientEndpoint->requestSlotCall(objectId, "doNothing", {});
    QTRY_COMPARE(called.count(), 2);
    QCOMPARE(serverError.count(), 0);
    QCOMPARE(clientDisconnected.count(), 1);
}

// A disconnection naming no known connection has nothing it could be reported against, so it
// surfaces through the general error signal, whose first argument is the ErrorInfo.
void tst_QObjectEndpoint::unknownDisconnectionIsError11()
{
    QSignalSpy serverError(serverEndpoint.data(), &QObjectEndpoint::error);
    sendRaw(QVariant::fromValue(DisconnectionRequest(generateId(), 0)));
    QTRY_COMPARE(serverError.count(), 1);
    QCOMPARE(connectionErrorCode(serverError.first().first().value<ErrorInfo>()), 11);
}

// Both sides may end the same connection at the same moment. Each then receives a request for a
// connection it is itself already ending, and that must count as a normal answerable request and
// not as the unknown connection of the test above.
void tst_QObjectEndpoint::crossingDisconnectionsAreEachAnswered()
{
    LocalPeer peer;
    const QByteArray connectionId = connectPeer("2valueChanged(int)", &peer, "1onValue(int)");
    QVERIFY(!connectionId.isEmpty());
    QSignalSpy clientDisconnected(clientEndpoint.data(),
                                  &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy serverDisconnected(serverEndpoint.data(),
                                  &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy clientError(clientEndpoint.data(), &QObjectEndpoint::error);
    QSignalSpy serverError(serverEndpoint.data(), &QObjectEndpoint::error);
    clientEndpoint->requestDisconnection(connectionId);
    // No event loop runs between the two calls, so neither end can have read the other's request
    // when it sends its own.
    serverEndpoint->requestDisconnection(connectionId);
    QTRY_COMPARE(clientDisconnected.count(), 1);
    QTRY_COMPARE(serverDisconnected.count(), 1);
    // Each side sees its own request confirmed, hence true at both ends.
    QCOMPARE(clientDisconnected.first().at(1).toBool(), true);
    QCOMPARE(serverDisconnected.first().at(1).toBool(), true);
    QCOMPARE(clientError.count(), 0);
    QCOMPARE(serverError.count(), 0);
}

// The object disappears while its own slot is being served. The caller must still get the answer
// to its call, both ends must report the destruction, and later calls to the id must fail with 11.
void tst_QObjectEndpoint::slotThatDeletesItsObjectIsAnsweredAndReported()
{
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    QSignalSpy destroyed(clientEndpoint.data(), &QObjectEndpoint::instantiatedQObjectDestroyed);
    QSignalSpy serverDestroyed(serverEndpoint.data(),
                               &QObjectEndpoint::instantiatedQObjectDestroyed);
    // The counter is static and covers all Calculators, so the test compares against a starting
    // value and does not assume an absolute number.
    const int liveBefore = Calculator::liveInstances;
    clientEndpoint->requestSlotCall(objectId, "deleteSelf", {});
    QTRY_COMPARE(called.count(), 1);
    QTRY_COMPARE(destroyed.count(), 1);
    QCOMPARE(destroyed.first().at(0).toByteArray(), objectId);
    QCOMPARE(destroyed.first().at(1).toBool(), false);
    QCOMPARE(serverDestroyed.count(), 1);
    QCOMPARE(serverDestroyed.first().at(1).toBool(), true);
    QCOMPARE(Calculator::liveInstances, liveBefore - 1);

    QSignalSpy failed(clientEndpoint.data(), &QObjectEndpoint::slotCallFailed);
    clientEndpoint->requestSlotCall(objectId, "add", { 1 });
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), 11);
}

// While the server runs the slot, the emission travels back as a slot call on the client's peer.
// The client thus sees two reports: first the call it answered itself (false), then the answer to
// its own request (true), because the emission is sent before the slot returns.
void tst_QObjectEndpoint::slotThatEmitsConnectedSignalDeliversItAndAnswers()
{
    LocalPeer peer;
    QVERIFY(!connectPeer("2valueChanged(int)", &peer, "1onValue(int)").isEmpty());
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    const QByteArray slotCallId
        = clientEndpoint->requestSlotCall(objectId, "emitWhileCalled", { 8 });
    QTRY_COMPARE(peer.values(), QList<int>({ 8 }));
    // Both the emission, answered here, and the call itself, answered there, are reported.
    QTRY_COMPARE(called.count(), 2);
    QCOMPARE(called.at(0).at(2).toBool(), false);
    QCOMPARE(called.at(1).at(0).toByteArray(), slotCallId);
    QCOMPARE(called.at(1).at(2).toBool(), true);
}

// A slot that runs its own event loop must not block the endpoint. The call made 100 ms later is
// answered first, so answers are matched by id and not by the order of the requests.
void tst_QObjectEndpoint::slotThatSpinsEventLoopLetsOtherCallsThrough()
{
    QSignalSpy called(clientEndpoint.data(), &QObjectEndpoint::slotCalled);
    // The second request is made, and arrives, while the first slot's event loop runs.
    const QByteArray spinning = clientEndpoint->requestSlotCall(objectId, "spinEventLoop", { 300 });
    QByteArray quick;
    QTimer::singleShot(100, this, [&] {
        // Makes sure that the first slot has really started. If the check fails, it leaves just
        // this lambda, and the test then fails by waiting for a second answer that does not come.
        QCOMPARE(calculator->lastInstance()->invocations, 1);
        quick = clientEndpoint->requestSlotCall(objectId, "add", { 1 });
    });
    QTRY_COMPARE(called.count(), 2);
    QCOMPARE(called.at(0).at(0).toByteArray(), quick);
    QCOMPARE(called.at(1).at(0).toByteArray(), spinning);
    QCOMPARE(called.at(1).at(1), QVariant(300));
}

void tst_QObjectEndpoint::endpointReleasedInSlotsEventLoopDeletesObjectOnlyAfterSlotReturns()
{
    // The peer's end of a connection goes while a slot of its object waits in an event loop: the
    // object must not be deleted under the running slot.
    QPointer<Calculator> instance = calculator->lastInstance();
    // Static, so it can still be read once the object is gone. It is cleared first because the
    // earlier spinning test may have left it set.
    Calculator::survivedNestedEventLoop = false;
    connect(instance.data(), &Calculator::spinning, this, [this] {
        // The zero timer moves the release out of the signal emission and into the slot's nested
        // event loop. Qt carries out a deleteLater() called from inside a nested loop in that same
        // loop, so deferring the deletion in this way would not by itself protect the running
        // slot.
        QTimer::singleShot(0, this, [this] {
            stacks->serverEndpoints.clear();
            serverEndpoint.reset();
        });
    });
    QSignalSpy clientFinished(clientEndpoint.data(), &QObjectEndpoint::finished);
    clientEndpoint->requestSlotCall(objectId, "spinEventLoop", { 200 });
    QTRY_VERIFY(!instance);
    QVERIFY2(Calculator::survivedNestedEventLoop,
             "the object was deleted while its slot was still running");
    QTRY_COMPARE(clientFinished.count(), 1);
}

// Deleting the server's object directly, outside any request, must tell the client of two things:
// the loss of the object and the end of the connection that hung on it. The server counts as the
// side that ended both, so the client's flags are false.
void tst_QObjectEndpoint::destroyedServerObjectEndsItsConnections()
{
    LocalPeer peer;
    const QByteArray connectionId = connectPeer("2valueChanged(int)", &peer, "1onValue(int)");
    QVERIFY(!connectionId.isEmpty());
    QSignalSpy destroyed(clientEndpoint.data(), &QObjectEndpoint::instantiatedQObjectDestroyed);
    QSignalSpy disconnected(clientEndpoint.data(), &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy serverDisconnected(serverEndpoint.data(),
                                  &QObjectEndpoint::disconnectedFromRemoteObject);
    QSignalSpy clientError(clientEndpoint.data(), &QObjectEndpoint::error);
    delete calculator->lastInstance();
    QTRY_COMPARE(destroyed.count(), 1);
    QCOMPARE(destroyed.first().at(0).toByteArray(), objectId);
    QCOMPARE(destroyed.first().at(1).toBool(), false);
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(disconnected.first().at(0).toByteArray(), connectionId);
    QCOMPARE(disconnected.first().at(1).toBool(), false);
    QTRY_COMPARE(serverDisconnected.count(), 1);
    QCOMPARE(serverDisconnected.first().at(1).toBool(), true);
    // The end of the connection must reach the client as a regular disconnection, not as a message
    // it cannot place.
    QCOMPARE(clientError.count(), 0);
}

// When an endpoint goes, the objects it created go with it. The client learns just that the
// conversation is finished and gets no separate notice for each object.
void tst_QObjectEndpoint::destroyingEndpointDeletesCreatedObjectsWithoutTellingPeer()
{
    QPointer<QObject> instance = calculator->lastInstance();
    QSignalSpy serverDestroyed(serverEndpoint.data(),
                               &QObjectEndpoint::instantiatedQObjectDestroyed);
    QSignalSpy clientDestroyed(clientEndpoint.data(),
                               &QObjectEndpoint::instantiatedQObjectDestroyed);
    QSignalSpy clientFinished(clientEndpoint.data(), &QObjectEndpoint::finished);
    // Both references have to go; with the second one the endpoint is destroyed on the spot.
    stacks->serverEndpoints.clear();
    serverEndpoint.reset();
    // The object must still exist right after the release, as it is deleted through the event loop
    // and not inside the endpoint's destructor.
    QVERIFY2(instance, "the object goes later, through the event loop");
    QTRY_VERIFY(!instance);
    // The spy is an object of its own and keeps what the endpoint emitted, so it can be read after
    // the endpoint is gone.
    QCOMPARE(serverDestroyed.count(), 1);
    QCOMPARE(serverDestroyed.first().at(1).toBool(), true);
    QTRY_COMPARE(clientFinished.count(), 1);
    // Checked after finished, by which time a notice sent before the end would have arrived.
    QCOMPARE(clientDestroyed.count(), 0);
}

// Sockets and timers need an event loop but no windows, so this main creates a QCoreApplication.
// The moc output is included afterwards because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(tst_QObjectEndpoint)
#include "tst_qobjectendpoint.moc"
