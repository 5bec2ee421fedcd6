// The endpoint factory on the control messenger, driven through a courier that records what it
// is asked to send and delivers what the test plays as the peer.

#include "CreateEndpointRequest.h"
#include "CreateEndpointResponse.h"
#include "DataStream.h"
#include "IQVariantCourier.h"
#include "Ids.h"
#include "Message.h"
#include "MessageBroker.h"
#include "Messenger.h"
#include "MessengerFinishedRequest.h"
#include "ProtocolStackFixture.h"
#include "QObjectEndpoint.h"
#include "QObjectEndpointFactory.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

using namespace Vorn;
using ProtocolTest::connectionErrorCode;
using ProtocolTest::TestConnectionInformationFactory;

// Takes the place of a network connection. Outgoing values are stored and incoming ones are
// delivered within the call, so the tests can check the outcome right after a delivery, without an
// event loop or waiting.
class RecordingCourier : public IQVariantCourier
{
    Q_OBJECT

public:
    void sendQVariant(const QVariant& qVariant) override { sent.append(qVariant); }

    // Delivers a value as if the peer had sent it.
    void deliver(const QVariant& qVariant) { IQVariantCourier::deliver(qVariant); }
    // Wraps the data in a message addressed to the factory's control messenger, the channel on
    // which endpoints are requested and answered.
    void deliverToControl(const QVariant& data)
    {
        deliver(QVariant::fromValue(Message(QByteArray(endpointFactoryMessengerId), data)));
    }
    // Plays a failure of the connection, such as a drop, as the broker and factory above would see
    // it.
    void fail(const ErrorInfo& errorInfo) { emit error(errorInfo); }

    // The data of the messages sent on a messenger, in order.
    QList<QVariant> sentOn(const QByteArray& messengerId) const
    {
        QList<QVariant> data;
        for (const QVariant& value : sent) {
            // The type is checked before the value is converted, because the courier may also be
            // asked to send values that are not messages.
            if (value.userType() == qMetaTypeId<Message>()
                && value.value<Message>().messengerId() == messengerId)
                data.append(value.value<Message>().data());
        }
        return data;
    }

    // Everything sent on any messenger, oldest first, so that tests can check the order across
    // messengers too.
    QList<QVariant> sent;
};

// Tests build a fresh stack of courier, broker and factory for every row, then play the peer
// through the courier. The number 11 in many checks is the connection error code for an invalid
// message.
class tst_EndpointFactory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersRequestWithResponseThenNewEndpointThenConnected();
    void refusesInvalidIdsWithError11AndKeepsServing_data();
    void refusesInvalidIdsWithError11AndKeepsServing();
    void refusesMessengerIdAlreadyInUse();
    void createEndpointRequestsTwinBeforeEndpointTraffic();
    void connectsEndpointOnSuccessfulResponse();
    void reportsFailedResponseAsEndpointCreationFailed();
    void secondResponseForSameEndpointIsError11();
    void responseForDestroyedEndpointIsAcceptedSilently();
    void unknownValueOnControlMessengerIsError11();
    void droppedConnectionIsHandshakeFailureUntilFirstPair_data();
    void droppedConnectionIsHandshakeFailureUntilFirstPair();
    void passesOtherErrorsOnUnchanged();
    void finishesWhenPeerFinishesControlMessenger();
    void forgetsDestroyedEndpoints();

private:
    CreateEndpointResponse lastControlResponse() const;

    // The three layers from bottom to top: the broker is built on the courier and the factory on
    // the broker.
    QSharedPointer<RecordingCourier> courier;
    QSharedPointer<MessageBroker> broker;
    QSharedPointer<QObjectEndpointFactory> factory;
};

void tst_EndpointFactory::init()
{
    // Declared before the stream that points to it, so it is destroyed after it. Nothing is read
    // or written; the stream is there for what its construction does.
    QBuffer buffer;
    DataStream registersMessageTypes(&buffer);
    // Built from the bottom up, since each layer takes the one below as a constructor argument.
    courier.reset(new RecordingCourier);
    broker.reset(new MessageBroker(courier));
    factory.reset(
        new QObjectEndpointFactory(Server::RemoteObjectRepository(), broker,
                                   QSharedPointer<TestConnectionInformationFactory>::create()));
}

void tst_EndpointFactory::cleanup()
{
    // Taken down in the reverse order, so that no layer loses the one it works on while the test
    // still holds it.
    factory.reset();
    broker.reset();
    courier.reset();
}

// Looks at the newest control message alone. If there is none, or it is something other than a
// response, a default response is returned, so callers check its error code or ids as well as
// succeeded().
CreateEndpointResponse tst_EndpointFactory::lastControlResponse() const
{
    const QList<QVariant> control = courier->sentOn(QByteArray(endpointFactoryMessengerId));
    if (control.isEmpty() || control.last().userType() != qMetaTypeId<CreateEndpointResponse>())
        return CreateEndpointResponse();
    return control.last().value<CreateEndpointResponse>();
}

// Follows a request from the peer to the end: the response goes out first, then newEndpoint is
// emitted, then the endpoint reports connected.
void tst_EndpointFactory::answersRequestWithResponseThenNewEndpointThenConnected()
{
    QStringList order;
    QSharedPointer<QObjectEndpoint> kept;
    connect(factory.data(), &IQObjectEndpointFactory::newEndpoint, this,
            [&](QSharedPointer<QObjectEndpoint> endpoint) {
                // Evaluated during the emission: the text depends on whether a successful response
                // has already been recorded at that moment.
                order.append(lastControlResponse().succeeded() ? "new endpoint after response"
                                                               : "new endpoint before response");
                // Keeps the endpoint alive after the emission, since the checks below still use
                // it.
                kept = endpoint;
                // Connected from within the newEndpoint slot, which is early enough only because
                // connected is emitted afterwards.
                connect(endpoint.data(), &QObjectEndpoint::connected, this,
                        [&] { order.append("connected"); });
            });

    const CreateEndpointRequest request(generateId(), generateId());
    courier->deliverToControl(QVariant::fromValue(request));

    QCOMPARE(order, QStringList({ "new endpoint after response", "connected" }));
    const CreateEndpointResponse response = lastControlResponse();
    QVERIFY(response.succeeded());
    QCOMPARE(response.errorInfo(), ErrorInfo());
    // The response repeats both requested ids, which lets the requester find the endpoint that it
    // answers.
    QCOMPARE(response.request().endpointId(), request.endpointId());
    QCOMPARE(response.request().messengerId(), request.messengerId());
    QVERIFY2(kept->id() != request.endpointId(), "the twin chooses an id of its own");

    // The twin listens on the requested messenger id.
    QSignalSpy endpointError(kept.data(), &QObjectEndpoint::error);
    // A bare int is not a valid message for an endpoint. The error it causes proves that the
    // endpoint receives what arrives on this messenger id.
    courier->deliver(QVariant::fromValue(Message(request.messengerId(), QVariant(5))));
    QCOMPARE(endpointError.count(), 1);
    QCOMPARE(connectionErrorCode(endpointError.first().first().value<ErrorInfo>()), 11);
}

// A generated id has 40 characters. The rows are one short, one long, of the right length but
// null, and empty. In the first three, the other id is valid, so the refusal has a single cause.
void tst_EndpointFactory::refusesInvalidIdsWithError11AndKeepsServing_data()
{
    QTest::addColumn<QByteArray>("endpointId");
    QTest::addColumn<QByteArray>("messengerId");
    QTest::newRow("39-character messenger id") << generateId() << generateId().left(39);
    QTest::newRow("41-character endpoint id") << generateId() + "0" << generateId();
    QTest::newRow("null uuid") << generateId() << QByteArray(40, '0');
    QTest::newRow("empty ids") << QByteArray() << QByteArray();
}

// A refusal is reported on both sides: to the peer as a failed response and locally as
// endpointCreationFailed, both with code 11.
void tst_EndpointFactory::refusesInvalidIdsWithError11AndKeepsServing()
{
    QFETCH(QByteArray, endpointId);
    QFETCH(QByteArray, messengerId);
    QSignalSpy newEndpoint(factory.data(), &IQObjectEndpointFactory::newEndpoint);
    QSignalSpy failed(factory.data(), &IQObjectEndpointFactory::endpointCreationFailed);

    courier->deliverToControl(QVariant::fromValue(CreateEndpointRequest(endpointId, messengerId)));

    const CreateEndpointResponse response = lastControlResponse();
    QVERIFY(!response.succeeded());
    QCOMPARE(connectionErrorCode(response.errorInfo()), 11);
    QCOMPARE(failed.count(), 1);
    // The signal carries the peer's endpoint id unchanged, even where that id is itself the
    // invalid one.
    QCOMPARE(failed.first().at(0).toByteArray(), endpointId);
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), 11);
    QCOMPARE(newEndpoint.count(), 0);

    // A valid request straight afterwards has to succeed, so a bad one leaves the factory in
    // working order.
    courier->deliverToControl(
        QVariant::fromValue(CreateEndpointRequest(generateId(), generateId())));
    QCOMPARE(newEndpoint.count(), 1);
    QVERIFY(lastControlResponse().succeeded());
}

// The second request has a new endpoint id, so the repeated messenger id is all that can be wrong
// with it.
void tst_EndpointFactory::refusesMessengerIdAlreadyInUse()
{
    QSharedPointer<QObjectEndpoint> first;
    // Holding the endpoint keeps its messenger alive, so the id is really in use when it is
    // requested again.
    connect(factory.data(), &IQObjectEndpointFactory::newEndpoint, this,
            [&](QSharedPointer<QObjectEndpoint> endpoint) { first = endpoint; });
    const QByteArray messengerId = generateId();
    courier->deliverToControl(
        QVariant::fromValue(CreateEndpointRequest(generateId(), messengerId)));
    QVERIFY(first);

    QSignalSpy failed(factory.data(), &IQObjectEndpointFactory::endpointCreationFailed);
    const QByteArray secondEndpointId = generateId();
    courier->deliverToControl(
        QVariant::fromValue(CreateEndpointRequest(secondEndpointId, messengerId)));
    QVERIFY(!lastControlResponse().succeeded());
    QCOMPARE(connectionErrorCode(lastControlResponse().errorInfo()), 11);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), secondEndpointId);
}

// createEndpoint() sends its request at once, before returning. The peer thus learns of the
// messenger id before the first message on it arrives; in the other order, that message would have
// no receiver.
void tst_EndpointFactory::createEndpointRequestsTwinBeforeEndpointTraffic()
{
    QSharedPointer<QObjectEndpoint> endpoint = factory->createEndpoint();
    QVERIFY(endpoint);
    endpoint->messenger()->sendMessage(QVariant(42));

    // The request is at index 0 and the message with 42 at index 1, on two different messengers.
    QCOMPARE(courier->sent.size(), 2);
    const Message requestMessage = courier->sent.at(0).value<Message>();
    QCOMPARE(requestMessage.messengerId(), QByteArray(endpointFactoryMessengerId));
    const CreateEndpointRequest request = requestMessage.data().value<CreateEndpointRequest>();
    QCOMPARE(request.endpointId(), endpoint->id());
    QCOMPARE(request.messengerId(), endpoint->messenger()->id());
    QVERIFY(isValidId(request.messengerId()));
    QCOMPARE(courier->sent.at(1).value<Message>().messengerId(), request.messengerId());
}

// The local endpoint counts as connected once the peer confirms, not when it is created. The
// response has to name the endpoint's own id and messenger id.
void tst_EndpointFactory::connectsEndpointOnSuccessfulResponse()
{
    QSharedPointer<QObjectEndpoint> endpoint = factory->createEndpoint();
    QSignalSpy connected(endpoint.data(), &QObjectEndpoint::connected);
    QSignalSpy factoryError(factory.data(), &IQObjectEndpointFactory::error);
    courier->deliverToControl(QVariant::fromValue(CreateEndpointResponse(
        true, ErrorInfo(), CreateEndpointRequest(endpoint->id(), endpoint->messenger()->id()))));
    QCOMPARE(connected.count(), 1);
    QCOMPARE(factoryError.count(), 0);
}

// The error that the peer put in its response is passed on in the signal together with the local
// endpoint's id, and the endpoint does not become connected.
void tst_EndpointFactory::reportsFailedResponseAsEndpointCreationFailed()
{
    QSharedPointer<QObjectEndpoint> endpoint = factory->createEndpoint();
    QSignalSpy connected(endpoint.data(), &QObjectEndpoint::connected);
    QSignalSpy failed(factory.data(), &IQObjectEndpointFactory::endpointCreationFailed);
    courier->deliverToControl(QVariant::fromValue(CreateEndpointResponse(
        false, makeErrorInfo(InvalidMessageError),
        CreateEndpointRequest(endpoint->id(), endpoint->messenger()->id()))));
    QCOMPARE(connected.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), endpoint->id());
    QCOMPARE(connectionErrorCode(failed.first().at(1).value<ErrorInfo>()), 11);
}

// The first response uses up the pending request. An identical second one then answers nothing and
// is reported as an error, without connecting the endpoint again.
void tst_EndpointFactory::secondResponseForSameEndpointIsError11()
{
    QSharedPointer<QObjectEndpoint> endpoint = factory->createEndpoint();
    const QVariant response = QVariant::fromValue(CreateEndpointResponse(
        true, ErrorInfo(), CreateEndpointRequest(endpoint->id(), endpoint->messenger()->id())));
    QSignalSpy factoryError(factory.data(), &IQObjectEndpointFactory::error);
    QSignalSpy connected(endpoint.data(), &QObjectEndpoint::connected);
    courier->deliverToControl(response);
    courier->deliverToControl(response);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(factoryError.count(), 1);
    QCOMPARE(connectionErrorCode(factoryError.first().first().value<ErrorInfo>()), 11);
}

// The endpoint may be gone before the peer answers, and that is no fault of the peer. The first
// answer settles the pending request silently.
void tst_EndpointFactory::responseForDestroyedEndpointIsAcceptedSilently()
{
    QSharedPointer<QObjectEndpoint> endpoint = factory->createEndpoint();
    const CreateEndpointRequest request(endpoint->id(), endpoint->messenger()->id());
    // The ids were copied into the request above, because the endpoint can no longer be asked for
    // them after this.
    endpoint.reset();

    QSignalSpy factoryError(factory.data(), &IQObjectEndpointFactory::error);
    QSignalSpy failed(factory.data(), &IQObjectEndpointFactory::endpointCreationFailed);
    courier->deliverToControl(
        QVariant::fromValue(CreateEndpointResponse(true, ErrorInfo(), request)));
    courier->deliverToControl(QVariant::fromValue(
        CreateEndpointResponse(false, makeErrorInfo(InvalidMessageError), request)));
    // Even the failed answer leads to no endpointCreationFailed, since no request is pending for
    // it.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(factoryError.count(), 1); // only the second answer, which nothing awaited
}

// The control messenger accepts a fixed set of value types. A plain string is reported as error 11
// rather than ignored.
void tst_EndpointFactory::unknownValueOnControlMessengerIsError11()
{
    QSignalSpy factoryError(factory.data(), &IQObjectEndpointFactory::error);
    courier->deliverToControl(QVariant(QStringLiteral("hello")));
    QCOMPARE(factoryError.count(), 1);
    QCOMPARE(connectionErrorCode(factoryError.first().first().value<ErrorInfo>()), 11);
}

// The same dropped connection gives code 5 while no pair of endpoints exists and 25 from the first
// pair on. A request that is still unanswered does not count as a pair, while it makes no
// difference which side asked for one.
void tst_EndpointFactory::droppedConnectionIsHandshakeFailureUntilFirstPair_data()
{
    QTest::addColumn<QString>("established");
    QTest::addColumn<int>("expectedCode");
    QTest::newRow("no pair yet") << "none" << 5;
    QTest::newRow("a pending request only") << "pending" << 5;
    QTest::newRow("pair requested and answered") << "requester" << 25;
    QTest::newRow("pair made for the peer") << "answerer" << 25;
}

void tst_EndpointFactory::droppedConnectionIsHandshakeFailureUntilFirstPair()
{
    QFETCH(QString, established);
    QFETCH(int, expectedCode);
    QSharedPointer<QObjectEndpoint> endpoint;
    // Of use to the "answerer" row, where the factory makes the endpoint itself and this slot
    // keeps it alive.
    connect(factory.data(), &IQObjectEndpointFactory::newEndpoint, this,
            [&](QSharedPointer<QObjectEndpoint> made) { endpoint = made; });
    // The steps build on each other: "requester" creates an endpoint here and gets it confirmed
    // below, while "pending" stops after this one.
    if (established == "pending" || established == "requester")
        endpoint = factory->createEndpoint();
    if (established == "requester")
        courier->deliverToControl(QVariant::fromValue(CreateEndpointResponse(
            true, ErrorInfo(),
            CreateEndpointRequest(endpoint->id(), endpoint->messenger()->id()))));
    if (established == "answerer")
        courier->deliverToControl(
            QVariant::fromValue(CreateEndpointRequest(generateId(), generateId())));

    // Made after the setup, so the count covers the dropped connection alone.
    QSignalSpy factoryError(factory.data(), &IQObjectEndpointFactory::error);
    courier->fail(makeErrorInfo(ConnectionDroppedError));
    QCOMPARE(factoryError.count(), 1);
    QCOMPARE(connectionErrorCode(factoryError.first().first().value<ErrorInfo>()), expectedCode);
}

// No pair exists here either, yet both errors arrive as they were: the translation to a handshake
// failure is limited to dropped connections. The second is a socket error, so it is compared as a
// whole and not by its connection error code.
void tst_EndpointFactory::passesOtherErrorsOnUnchanged()
{
    QSignalSpy factoryError(factory.data(), &IQObjectEndpointFactory::error);
    courier->fail(makeErrorInfo(PeerNotRespondingError));
    courier->fail(makeErrorInfo(QAbstractSocket::NetworkError));
    QCOMPARE(factoryError.count(), 2);
    QCOMPARE(factoryError.at(0).first().value<ErrorInfo>(), makeErrorInfo(PeerNotRespondingError));
    QCOMPARE(factoryError.at(1).first().value<ErrorInfo>(),
             makeErrorInfo(QAbstractSocket::NetworkError));
}

// The control messenger lasts as long as the factory's work: when the peer finishes it, the
// factory reports finished exactly once.
void tst_EndpointFactory::finishesWhenPeerFinishesControlMessenger()
{
    QSignalSpy finished(factory.data(), &IQObjectEndpointFactory::finished);
    courier->deliver(
        QVariant::fromValue(MessengerFinishedRequest(QByteArray(endpointFactoryMessengerId))));
    QCOMPARE(finished.count(), 1);
}

// Two endpoints are requested and one is destroyed. Its response comes first, so a stale entry
// would be met before the remaining endpoint is confirmed.
void tst_EndpointFactory::forgetsDestroyedEndpoints()
{
    // A destroyed endpoint must not be reached through the factory's table any more: the
    // response for it then finds nothing to connect.
    QSharedPointer<QObjectEndpoint> kept = factory->createEndpoint();
    QSharedPointer<QObjectEndpoint> dropped = factory->createEndpoint();
    const CreateEndpointRequest droppedRequest(dropped->id(), dropped->messenger()->id());
    dropped.reset();
    QSignalSpy connected(kept.data(), &QObjectEndpoint::connected);
    courier->deliverToControl(
        QVariant::fromValue(CreateEndpointResponse(true, ErrorInfo(), droppedRequest)));
    courier->deliverToControl(QVariant::fromValue(CreateEndpointResponse(
        true, ErrorInfo(), CreateEndpointRequest(kept->id(), kept->messenger()->id()))));
    // Exactly one signal: the response for the dropped endpoint neither connected this one nor
    // kept its own response from doing so.
    QCOMPARE(connected.count(), 1);
}

// No sockets or windows are involved, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_EndpointFactory)
#include "tst_endpointfactory.moc"
