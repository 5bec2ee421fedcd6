// The protocol end to end: a client stack and a server stack joined by a real WebSocket.

#include "Calculator.h"
#include "LocalPeer.h"
#include "ProtocolStackFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vorn;
using namespace ProtocolTest;

namespace {
// The path repeats the one init() publishes the class under, so the two have to change together.
const QUrl calculatorUrl(QStringLiteral("vorn://127.0.0.1:1234/calculator"));
}

// Each test gets its own pair of stacks and one remote Calculator, so the counts and totals it
// checks start fresh and do not depend on the tests before it.
class tst_ProtocolEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds these two by name and runs them around every test slot below.
    void init();
    void cleanup();

    void instantiatesRegisteredClassWithConstructorArgument();
    void callsRemoteSlotsAndDeliversResults();
    void deliversRemoteSignalsToLocalSlots();
    void drivesRemoteSlotsWithLocalSignals();
    void servesSeveralRemoteObjectsOnOneConnection();
    void endsEndpointsWhenConnectionCloses();

private:
    std::unique_ptr<ProtocolStackFixture> stacks;
    // Not deleted here; init() assigns it anew from the publisher of the current fixture. It gives
    // the tests direct access to the server-side instances, past the protocol.
    RegisteredClass<Calculator>* calculator = nullptr;
    QSharedPointer<QObjectEndpoint> endpoint;
    // Names the remote instance in slot calls and connections. It is never empty inside a test,
    // because init() fails first.
    QByteArray objectId;
};

// A failed check here makes QtTest skip the test function, so the tests use the endpoint and
// objectId without checking them again.
void tst_ProtocolEndToEnd::init()
{
    stacks.reset(new ProtocolStackFixture);
    calculator = stacks->publisher.publish<Calculator>(QStringLiteral("/calculator"));
    QVERIFY(stacks->open());
    endpoint = stacks->createClientEndpoint();
    QVERIFY2(endpoint, "the endpoint pair did not stand");
    objectId = ProtocolStackFixture::instantiate(endpoint, "Calculator", calculatorUrl,
                                                 QStringLiteral("constructor argument"));
    QVERIFY2(!objectId.isEmpty(), "the instantiation was not answered with success");
}

void tst_ProtocolEndToEnd::cleanup()
{
    // The reference to the endpoint is dropped before the fixture that created it is destroyed.
    endpoint.reset();
    stacks.reset();
}

void tst_ProtocolEndToEnd::instantiatesRegisteredClassWithConstructorArgument()
{
    QVERIFY(calculator->lastInstance());
    QCOMPARE(calculator->lastInstance()->connectionInformation->argument().toString(),
             QStringLiteral("constructor argument"));
    QCOMPARE(stacks->server.connectionInformationFactory->created, 1);
}

void tst_ProtocolEndToEnd::callsRemoteSlotsAndDeliversResults()
{
    // The spy stands before the first request so that no answer can be missed. Argument 0 of the
    // signal is matched with the id the request returned, argument 1 with the result.
    QSignalSpy called(endpoint.data(), &QObjectEndpoint::slotCalled);
    const QByteArray first = endpoint->requestSlotCall(objectId, "add", { 5 });
    const QByteArray second = endpoint->requestSlotCall(objectId, "add", { 7 });
    const QByteArray text = endpoint->requestSlotCall(objectId, "argument", {});
    QTRY_COMPARE(called.count(), 3);
    QCOMPARE(called.at(0).at(0).toByteArray(), first);
    QCOMPARE(called.at(0).at(1), QVariant(5));
    QCOMPARE(called.at(1).at(0).toByteArray(), second);
    // The remote object keeps its total between calls: 5 from the first, then 5 + 7 = 12. This
    // also pins the order in which the calls are carried out.
    QCOMPARE(called.at(1).at(1), QVariant(12));
    QCOMPARE(called.at(2).at(0).toByteArray(), text);
    QCOMPARE(called.at(2).at(1), QVariant(QStringLiteral("constructor argument")));
    QCOMPARE(called.at(2).at(2).toBool(), true);
}

void tst_ProtocolEndToEnd::deliversRemoteSignalsToLocalSlots()
{
    LocalPeer peer;
    const QByteArray peerId = endpoint->addLocalObject(&peer);
    QSignalSpy connected(endpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    // The leading 2 and 1 are the codes that Qt's SIGNAL() and SLOT() macros put before a
    // signature.
    const QByteArray valueConnection
        = endpoint->requestConnection(objectId, "2valueChanged(int)", peerId, "1onValue(int)");
    // The slot takes fewer arguments than the signal, so only the leading int should arrive and
    // the QString is dropped.
    const QByteArray pairConnection = endpoint->requestConnection(
        objectId, "2pairChanged(int,QString)", peerId, "1onValue(int)");
    // Both connections must be confirmed before anything is emitted, since a signal raised earlier
    // would reach no slot.
    QTRY_COMPARE(connected.count(), 2);
    QCOMPARE(connected.at(0).at(0).toByteArray(), valueConnection);
    QCOMPARE(connected.at(1).at(0).toByteArray(), pairConnection);

    // The signal is triggered in three ways: a direct call on the server object, a remote slot
    // call, and a direct emit. Waiting after each one keeps the expected order of values fixed.
    calculator->lastInstance()->setValue(42);
    QTRY_COMPARE(peer.values(), QList<int>({ 42 }));
    endpoint->requestSlotCall(objectId, "setValue", { 43 });
    QTRY_COMPARE(peer.values(), QList<int>({ 42, 43 }));
    emit calculator->lastInstance()->pairChanged(1, QStringLiteral("one"));
    QTRY_COMPARE(peer.values(), QList<int>({ 42, 43, 1 }));
}

void tst_ProtocolEndToEnd::drivesRemoteSlotsWithLocalSignals()
{
    LocalPeer peer;
    const QByteArray peerId = endpoint->addLocalObject(&peer);
    QSignalSpy connected(endpoint.data(), &QObjectEndpoint::connectedToRemoteObject);
    QSignalSpy failed(endpoint.data(), &QObjectEndpoint::slotCallFailed);
    // The roles are reversed here: the local peer is the sender and the remote object the
    // receiver.
    endpoint->requestConnection(peerId, "2localValue(int)", objectId, "1add(int)");
    QTRY_COMPARE(connected.count(), 1);

    emit peer.localValue(2);
    emit peer.localValue(3);
    // No request id comes back for calls driven by a signal, so the effect is read from the server
    // object: 2 + 3 = 5.
    QTRY_COMPARE(calculator->lastInstance()->total, 5);
    QCOMPARE(failed.count(), 0);
}

void tst_ProtocolEndToEnd::servesSeveralRemoteObjectsOnOneConnection()
{
    QSharedPointer<QObjectEndpoint> second = stacks->createClientEndpoint();
    QVERIFY(second);
    const QByteArray secondId
        = ProtocolStackFixture::instantiate(second, "Calculator", calculatorUrl);
    QVERIFY(!secondId.isEmpty());
    // Both endpoints name the same class and URL, yet each instantiation has to produce its own
    // instance.
    QCOMPARE(calculator->instances.size(), 2);

    QSignalSpy firstCalled(endpoint.data(), &QObjectEndpoint::slotCalled);
    QSignalSpy secondCalled(second.data(), &QObjectEndpoint::slotCalled);
    endpoint->requestSlotCall(objectId, "add", { 1 });
    second->requestSlotCall(secondId, "add", { 100 });
    // Each endpoint is awaited separately, so the test assumes no order between their answers.
    QTRY_COMPARE(firstCalled.count(), 1);
    QTRY_COMPARE(secondCalled.count(), 1);
    QCOMPARE(firstCalled.first().at(1), QVariant(1));
    // With a shared instance one of the two results would be 101; 1 and 100 show that the totals
    // are separate.
    QCOMPARE(secondCalled.first().at(1), QVariant(100));
}

void tst_ProtocolEndToEnd::endsEndpointsWhenConnectionCloses()
{
    QSignalSpy clientError(endpoint.data(), &QObjectEndpoint::error);
    QSignalSpy factoryError(stacks->client.factory.data(), &IQObjectEndpointFactory::error);
    // Closing the server's end means the client learns of it through the event loop, hence the
    // waiting checks below.
    stacks->server.socket->close();
    QTRY_COMPARE(factoryError.count(), 1);
    QCOMPARE(connectionErrorCode(factoryError.first().first().value<ErrorInfo>()), 25);
    // The factory must report exactly once, while an endpoint may report more errors; only its
    // first is compared, and it must carry the same code.
    QTRY_VERIFY(clientError.count() >= 1);
    QCOMPARE(connectionErrorCode(clientError.first().first().value<ErrorInfo>()), 25);
}

// Runs on a QCoreApplication, which supplies the event loop the sockets need without requiring a
// display.
QTEST_GUILESS_MAIN(tst_ProtocolEndToEnd)
#include "tst_protocolendtoend.moc"
