#include "CreateEndpointRequest.h"
#include "DataStream.h"
#include "DeleteWebSocketLater.h"
#include "ErrorInfo.h"
#include "IQVariantCourier.h"
#include "Ids.h"
#include "Message.h"
#include "MessageBroker.h"
#include "Messenger.h"
#include "MessengerFinishedRequest.h"
#include "MessengerFinishedResponse.h"
#include "WebSocketBasedQVariantCourier.h"

#include <QBuffer>
#include <QPointer>
#include <QProcess>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <utility>

using namespace Vorn;

namespace {

// When this is set in the environment, main() runs the call that ends the process instead of the
// tests.
const char* const createMalformedMessengerVariable = "TST_MESSAGEBROKER_CREATE_MALFORMED_MESSENGER";

// Keeps what the broker sends until the test hands it to the other end, so that the test
// decides how messages of the two directions interleave.
class FakeCourier : public IQVariantCourier
{
    Q_OBJECT

public:
    void sendQVariant(const QVariant& qVariant) override { sent.append(qVariant); }

    void receive(const QVariant& qVariant) { deliver(qVariant); }
    void fail(const ErrorInfo& errorInfo) { emit error(errorInfo); }
    QList<QVariant> takeSent() { return std::exchange(sent, {}); }

    QList<QVariant> sent;
};

// One end of a connection: a courier and the broker on it.
struct End
{
    // Declared before the broker because members are initialised in this order and the broker is
    // built from it. Destruction runs the other way, so the broker goes first.
    QSharedPointer<FakeCourier> courier = QSharedPointer<FakeCourier>::create();
    QSharedPointer<MessageBroker> broker { new MessageBroker(courier) };
};

// What the peer would read: the value written and read back in the wire format.
QVariant throughWire(const QVariant& value)
{
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::ReadWrite);
    DataStream stream(&buffer);
    stream << value;
    // Writing and reading share one position in the buffer, so it must go back to the start before
    // the value can be read.
    buffer.seek(0);
    QVariant readBack;
    stream >> readBack;
    // If either direction fails, the result is a string that names the problem, not an invalid
    // QVariant, which is itself a legitimate test value.
    return stream.status() ? readBack : QVariant(QStringLiteral("failed to serialise"));
}

void transfer(End& from, End& to)
{
    // The values are taken before any is delivered. Answers that the receiving end gives meanwhile
    // go into its own list and wait there until a transfer in the other direction.
    const QList<QVariant> values = from.courier->takeSent();
    for (const QVariant& value : values)
        to.courier->receive(throughWire(value));
}

int countOf(const QList<QVariant>& values, int typeId)
{
    return int(std::count_if(values.cbegin(), values.cend(), [typeId](const QVariant& value) {
        return value.userType() == typeId;
    }));
}

// What the broker is expected to report for anything it cannot place; the tests compare the whole
// ErrorInfo with it.
const ErrorInfo invalidMessage = makeErrorInfo(InvalidMessageError);

QString describe(const QList<ErrorInfo>& errors)
{
    QStringList descriptions;
    for (const ErrorInfo& errorInfo : errors)
        descriptions.append(errorInfo.description());
    return descriptions.join(QStringLiteral("; "));
}

// Two brokers joined by a real WebSocket on the loopback interface, each on its own courier.
// The server end creates its messengers of serverMessengerIds as it accepts, so that nothing the
// client sent early can arrive before them.
class WebSocketConnection
{
public:
    // Opens nothing yet. The ids are only stored here and used once the server accepts the client.
    explicit WebSocketConnection(const QByteArrayList& serverMessengerIds)
        : m_serverMessengerIds(serverMessengerIds)
    { }

    ~WebSocketConnection()
    {
        // The brokers go first, then the messengers, and the client socket's last reference held
        // here after them. The sockets are deleted later through the event loop, so the destructor
        // has to keep that running until both guards are null.
        clientBroker.reset();
        serverBroker.reset();
        serverMessengers.clear();
        m_clientSocket.reset();
        // The sockets close normally and go once they have disconnected.
        const bool socketsGone = QTest::qWaitFor(
            [this] { return m_clientSocketGuard.isNull() && m_serverSocketGuard.isNull(); }, 10000);
        // Only warns, since a destructor is no place to fail a test; after ten seconds it goes on
        // regardless.
        if (!socketsGone)
            qWarning("The test's WebSockets did not close in time.");
        // Carries out deletions that are still queued, so that objects of this connection do not
        // linger into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Returns false only if the server cannot listen. True does not mean connected: the handshake
    // runs in the event loop, and callers that need the server end wait for serverAccepted().
    bool open()
    {
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the client
        // reads the chosen port from the server below.
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server,
                         [this] { onNewConnection(); });
        m_clientSocket.reset(new QWebSocket, &deleteWebSocketLater);
        // Watches the socket without owning it, so the destructor can tell when it is really gone.
        m_clientSocketGuard = m_clientSocket.data();
        // The courier gets the socket before it starts to connect, so a test can create messengers
        // and send on them as soon as open() returns.
        clientBroker.reset(new MessageBroker(QSharedPointer<WebSocketBasedQVariantCourier>::create(
            m_clientSocket, CourierRole::ClientRole, false, 0)));
        QObject::connect(clientBroker.data(), &MessageBroker::error, clientBroker.data(),
                         [this](const ErrorInfo& errorInfo) { clientErrors.append(errorInfo); });
        m_clientSocket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort())));
        return true;
    }

    // The broker and its messengers are created in a single call from the event loop, so a test
    // that has waited for this finds the messengers as well.
    bool serverAccepted() const { return !serverBroker.isNull(); }

    QSharedPointer<MessageBroker> clientBroker;
    QSharedPointer<MessageBroker> serverBroker;
    // Holds the server's messengers alive. Removing an entry releases that messenger unless the
    // test has kept a pointer of its own.
    QHash<QByteArray, QSharedPointer<Messenger>> serverMessengers;
    // Filled from the moment the server accepts, so a message that arrives before a test could
    // attach a spy is still recorded.
    QHash<QByteArray, QVariantList> serverReceived;
    QList<ErrorInfo> clientErrors;
    QList<ErrorInfo> serverErrors;

private:
    void onNewConnection()
    {
        // Uses the same deleter as the client's socket, so both ends go through the event loop and
        // the guards work alike.
        QSharedPointer<QWebSocket> socket(m_server.nextPendingConnection(), &deleteWebSocketLater);
        m_serverSocketGuard = socket.data();
        // The server compresses everything from 16 bytes on, the client nothing.
        serverBroker.reset(new MessageBroker(QSharedPointer<WebSocketBasedQVariantCourier>::create(
            socket, CourierRole::ServerRole, true, 16)));
        QObject::connect(serverBroker.data(), &MessageBroker::error, serverBroker.data(),
                         [this](const ErrorInfo& errorInfo) { serverErrors.append(errorInfo); });
        // Runs within the slot that accepted the connection, before control returns to the event
        // loop, so no incoming message can be handled between two of these creations.
        for (const QByteArray& id : qAsConst(m_serverMessengerIds)) {
            const QSharedPointer<Messenger> messenger = serverBroker->createMessenger(id);
            // The messenger is also the context object, so the connection ends with it. The id is
            // captured by value, because the lambda outlives this loop.
            QObject::connect(
                messenger.data(), &Messenger::receivedMessage, messenger.data(),
                [this, id](const QVariant& message) { serverReceived[id].append(message); });
            serverMessengers.insert(id, messenger);
        }
    }

    QByteArrayList m_serverMessengerIds;
    QWebSocketServer m_server { QStringLiteral("tst_messagebroker"),
                                QWebSocketServer::NonSecureMode };
    QSharedPointer<QWebSocket> m_clientSocket;
    QPointer<QWebSocket> m_clientSocketGuard;
    QPointer<QWebSocket> m_serverSocketGuard;
};

void createMessengerWithMalformedId()
{
    End end;
    // 32 zeros and 8 digits make 40 characters, so the id is neither empty nor of the wrong
    // length; it is malformed because its UUID part is null. An empty or duplicate id yields a
    // null pointer, whereas this one ends the process.
    end.broker->createMessenger(QByteArray(32, '0') + "01234567");
}

} // namespace

class TestMessageBroker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void routesMessagesToMessengerOfSameId();
    void reportsInvalidMessageOnEveryMessenger_data();
    void reportsInvalidMessageOnEveryMessenger();
    void reportsErrorsOnMessengersInCreationOrder();
    void finishingExchangeFinishesTwinThatThenSendsNothing();
    void messageUnderWayWhileFinishingIsDroppedButInvalidAfterResponse();
    void crossingFinishIsAnsweredAtBothEndsWithoutError();
    void sendsOfMessengerFinishedByPeerAreDropped();
    void destroyingBrokerFinishesMessengersAndSendsNothing();
    void destroyingFinishedMessengerLeavesNewerMessengerOfSameId();
    void createMessengerRejectsEmptyAndDuplicateIds_data();
    void createMessengerRejectsEmptyAndDuplicateIds();
    void createMessengerWithMalformedIdEndsProcess();
    void messengersTalkAndFinishOverWebSocket();
    void crossingFinishOverWebSocketKeepsConnection();
};

void TestMessageBroker::initTestCase()
{
    // Registers the error and message types, so that signal spies can record them.
    QBuffer buffer;
    DataStream stream(&buffer);
    ErrorInfo errorInfo;
}

void TestMessageBroker::cleanup()
{
    // Messengers go with deleteLater; none may outlive the test that made it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestMessageBroker::routesMessagesToMessengerOfSameId()
{
    End a, b;
    const QByteArray firstId = generateId(), secondId = generateId();
    const auto firstAtA = a.broker->createMessenger(firstId);
    const auto secondAtA = a.broker->createMessenger(secondId);
    const auto firstAtB = b.broker->createMessenger(firstId);
    const auto secondAtB = b.broker->createMessenger(secondId);
    QSignalSpy firstReceived(firstAtB.data(), &Messenger::receivedMessage);
    QSignalSpy secondReceived(secondAtB.data(), &Messenger::receivedMessage);
    QSignalSpy errors(b.broker.data(), &MessageBroker::error);

    // The second messenger sends first, so the order on the wire differs from the order of
    // creation and a broker that ignored the id would be noticed.
    secondAtA->sendMessage(QStringLiteral("to the second"));
    firstAtA->sendMessage(QStringLiteral("to the first"));

    // Both values are already queued when sendMessage() returns; the test looks inside the first
    // before passing them on.
    QCOMPARE(a.courier->sent.size(), 2);
    const Message wrapped = a.courier->sent.at(0).value<Message>();
    QCOMPARE(wrapped.messengerId(), secondId);
    QCOMPARE(wrapped.data(), QVariant(QStringLiteral("to the second")));

    transfer(a, b);
    QCOMPARE(firstReceived.size(), 1);
    QCOMPARE(firstReceived.at(0).at(0), QVariant(QStringLiteral("to the first")));
    QCOMPARE(secondReceived.size(), 1);
    QCOMPARE(secondReceived.at(0).at(0), QVariant(QStringLiteral("to the second")));

    // The same pair of messengers must also work in the other direction, as an id names a channel
    // and not a sender.
    QSignalSpy answerReceived(firstAtA.data(), &Messenger::receivedMessage);
    firstAtB->sendMessage(42);
    transfer(b, a);
    QCOMPARE(answerReceived.size(), 1);
    QCOMPARE(answerReceived.at(0).at(0), QVariant(42));
    QCOMPARE(errors.size(), 0);
}

void TestMessageBroker::reportsInvalidMessageOnEveryMessenger_data()
{
    QTest::addColumn<QVariant>("received");

    // No messenger is ever created with this id. The rows that use it are well-formed values that
    // the broker cannot place.
    const QByteArray unknownId = generateId();
    QTest::newRow("message for an unknown id") << QVariant::fromValue(Message(unknownId, 1));
    QTest::newRow("finished request for an unknown id")
        << QVariant::fromValue(MessengerFinishedRequest(unknownId));
    QTest::newRow("finished response never asked for")
        << QVariant::fromValue(MessengerFinishedResponse(unknownId));
    // The same request is valid inside a Message on the control messenger. Sent bare, it bypasses
    // every messenger and has no meaning to the broker.
    QTest::newRow("bare create endpoint request")
        << QVariant::fromValue(CreateEndpointRequest(generateId(), generateId()));
    QTest::newRow("plain value") << QVariant(7);
    // An invalid QVariant can be written to the stream like any other value, so a peer is able to
    // send one.
    QTest::newRow("invalid value") << QVariant();
}

void TestMessageBroker::reportsInvalidMessageOnEveryMessenger()
{
    QFETCH(QVariant, received);

    End end;
    const auto first = end.broker->createMessenger(generateId());
    const auto second = end.broker->createMessenger(generateId());
    QSignalSpy brokerErrors(end.broker.data(), &MessageBroker::error);
    QSignalSpy firstErrors(first.data(), &Messenger::error);
    QSignalSpy secondErrors(second.data(), &Messenger::error);
    QSignalSpy firstReceived(first.data(), &Messenger::receivedMessage);

    // One bad value gives one error on the broker and one on each messenger, because it cannot be
    // blamed on a single channel.
    end.courier->receive(throughWire(received));

    QCOMPARE(brokerErrors.size(), 1);
    QCOMPARE(brokerErrors.at(0).at(0).value<ErrorInfo>(), invalidMessage);
    QCOMPARE(firstErrors.size(), 1);
    QCOMPARE(firstErrors.at(0).at(0).value<ErrorInfo>(), invalidMessage);
    QCOMPARE(secondErrors.size(), 1);
    QCOMPARE(secondErrors.at(0).at(0).value<ErrorInfo>(), invalidMessage);
    QCOMPARE(firstReceived.size(), 0);
    // This covers the finished request as well: for an unknown id it must not be answered with a
    // response, unlike one for a messenger that exists.
    QVERIFY2(end.courier->sent.isEmpty(), "the broker answered an invalid message");
}

void TestMessageBroker::reportsErrorsOnMessengersInCreationOrder()
{
    End end;
    QList<QSharedPointer<Messenger>> messengers;
    QByteArrayList creationOrder;
    QByteArrayList reportOrder;
    // The ids are random, so a broker that walked a hash or a sorted map would match the creation
    // order of twelve messengers only once in 12!, about 479 million runs.
    for (int index = 0; index < 12; ++index) {
        messengers.append(end.broker->createMessenger(generateId()));
        creationOrder.append(messengers.last()->id());
        // A copy for the lambda, which then does not need the messenger in order to name it.
        const QByteArray id = messengers.last()->id();
        connect(messengers.last().data(), &Messenger::error, this,
                [&reportOrder, id](const ErrorInfo&) { reportOrder.append(id); });
    }

    end.courier->receive(QVariant::fromValue(Message(generateId(), 1)));
    QCOMPARE(reportOrder, creationOrder);

    reportOrder.clear();
    QSignalSpy brokerErrors(end.broker.data(), &MessageBroker::error);
    // A failure of the courier takes the same path to the messengers as an invalid message, and
    // its own error is passed on instead of the invalid message error.
    end.courier->fail(makeErrorInfo(ConnectionDroppedError));
    QCOMPARE(reportOrder, creationOrder);
    QCOMPARE(brokerErrors.size(), 1);
    QCOMPARE(brokerErrors.at(0).at(0).value<ErrorInfo>(), makeErrorInfo(ConnectionDroppedError));
}

void TestMessageBroker::finishingExchangeFinishesTwinThatThenSendsNothing()
{
    End a, b;
    const QByteArray id = generateId();
    auto atA = a.broker->createMessenger(id);
    auto atB = b.broker->createMessenger(id);
    QSignalSpy errorsAtA(a.broker.data(), &MessageBroker::error);
    QSignalSpy errorsAtB(b.broker.data(), &MessageBroker::error);
    QSignalSpy twinFinished(atB.data(), &Messenger::finished);

    QPointer<Messenger> droppedAtA = atA.data();
    atA.reset();
    // Releasing the pointer only schedules the deletion, and the finished request goes out as a
    // result of it. Looking at the sent list before the guard is null would be too early.
    QTRY_VERIFY(droppedAtA.isNull());

    QCOMPARE(a.courier->sent.size(), 1);
    QCOMPARE(a.courier->sent.at(0).userType(), qMetaTypeId<MessengerFinishedRequest>());
    QCOMPARE(a.courier->sent.at(0).value<MessengerFinishedRequest>().messengerId(), id);

    // The twin learns of the end and the broker answers by itself; nobody at the second end has to
    // react for the response to be sent.
    transfer(a, b);
    QCOMPARE(twinFinished.size(), 1);
    QCOMPARE(b.courier->sent.size(), 1);
    QCOMPARE(b.courier->sent.at(0).value<MessengerFinishedResponse>().messengerId(), id);

    // Completes the exchange at the first end, which from here on no longer expects anything for
    // this id.
    transfer(b, a);
    QPointer<Messenger> droppedAtB = atB.data();
    // The twin is destroyed only after the peer has finished the channel. Announcing it again
    // would reach a peer that no longer knows the id and would count it as an error.
    atB.reset();
    QTRY_VERIFY(droppedAtB.isNull());
    QVERIFY2(b.courier->sent.isEmpty(), "the twin announced its end although the peer had");
    QCOMPARE(errorsAtA.size(), 0);
    QCOMPARE(errorsAtB.size(), 0);
}

void TestMessageBroker::messageUnderWayWhileFinishingIsDroppedButInvalidAfterResponse()
{
    End a, b;
    const QByteArray id = generateId();
    auto atA = a.broker->createMessenger(id);
    const auto atB = b.broker->createMessenger(id);
    QSignalSpy errorsAtA(a.broker.data(), &MessageBroker::error);

    // Sent while the twin still exists but delivered only after it has gone, as happens on a real
    // connection when the two directions overlap.
    atB->sendMessage(QStringLiteral("under way"));
    QPointer<Messenger> droppedAtA = atA.data();
    atA.reset();
    QTRY_VERIFY(droppedAtA.isNull());

    // The first end has asked to finish but has not had the response, so it must expect messages
    // sent before the peer knew and drop them without an error.
    transfer(b, a);
    QCOMPARE(errorsAtA.size(), 0);

    // The request goes over and the response comes back, which closes the period in which late
    // messages are tolerated.
    transfer(a, b);
    transfer(b, a);
    QCOMPARE(errorsAtA.size(), 0);

    // After the response the peer can no longer have anything under way for this id, so the same
    // kind of message is now an error.
    a.courier->receive(QVariant::fromValue(Message(id, 1)));
    QCOMPARE(errorsAtA.size(), 1);
    QCOMPARE(errorsAtA.at(0).at(0).value<ErrorInfo>(), invalidMessage);
}

void TestMessageBroker::crossingFinishIsAnsweredAtBothEndsWithoutError()
{
    End a, b;
    const QByteArray id = generateId(), otherId = generateId();
    auto atA = a.broker->createMessenger(id);
    auto atB = b.broker->createMessenger(id);
    // A second channel that stays open, used at the end to show that the crossing did not harm the
    // rest of the connection.
    const auto otherAtA = a.broker->createMessenger(otherId);
    const auto otherAtB = b.broker->createMessenger(otherId);
    QSignalSpy errorsAtA(a.broker.data(), &MessageBroker::error);
    QSignalSpy errorsAtB(b.broker.data(), &MessageBroker::error);

    QPointer<Messenger> droppedAtA = atA.data(), droppedAtB = atB.data();
    atA.reset();
    atB.reset();
    QTRY_VERIFY(droppedAtA.isNull() && droppedAtB.isNull());

    // Each end's request is under way before it hears the other's.
    QList<QVariant> sentByA = a.courier->sent;
    QList<QVariant> sentByB = b.courier->sent;
    // The second end answers the first one's request although it has sent its own, so its list now
    // holds a request and a response. Both go over in the next transfer, the first end adds its
    // response, and the last transfer delivers that.
    transfer(a, b);
    sentByB = b.courier->sent;
    transfer(b, a);
    sentByA += a.courier->sent;
    transfer(a, b);

    QCOMPARE(errorsAtA.size(), 0);
    QCOMPARE(errorsAtB.size(), 0);
    // Each end sends one request and one response. Treating the other's request as the answer to
    // its own would leave the response count at 0.
    QCOMPARE(countOf(sentByA, qMetaTypeId<MessengerFinishedRequest>()), 1);
    QCOMPARE(countOf(sentByA, qMetaTypeId<MessengerFinishedResponse>()), 1);
    QCOMPARE(countOf(sentByB, qMetaTypeId<MessengerFinishedRequest>()), 1);
    QCOMPARE(countOf(sentByB, qMetaTypeId<MessengerFinishedResponse>()), 1);
    QVERIFY(a.courier->sent.isEmpty());
    QVERIFY(b.courier->sent.isEmpty());

    // The connection goes on.
    QSignalSpy otherReceived(otherAtB.data(), &Messenger::receivedMessage);
    otherAtA->sendMessage(QStringLiteral("still here"));
    transfer(a, b);
    QCOMPARE(otherReceived.size(), 1);

    // Both ends are done with the id: another response for it is invalid.
    a.courier->receive(QVariant::fromValue(MessengerFinishedResponse(id)));
    b.courier->receive(QVariant::fromValue(MessengerFinishedResponse(id)));
    QCOMPARE(errorsAtA.size(), 1);
    QCOMPARE(errorsAtB.size(), 1);
}

void TestMessageBroker::sendsOfMessengerFinishedByPeerAreDropped()
{
    End a, b;
    const QByteArray id = generateId();
    auto atA = a.broker->createMessenger(id);
    const auto atB = b.broker->createMessenger(id);
    QSignalSpy errorsAtA(a.broker.data(), &MessageBroker::error);
    // Sends at the earliest moment at which the messenger can know that it is finished. The state
    // must therefore be set before the signal is emitted, or this message would still go out.
    connect(atB.data(), &Messenger::finished, this,
            [&atB] { atB->sendMessage(QStringLiteral("from inside finished()")); });

    QPointer<Messenger> droppedAtA = atA.data();
    atA.reset();
    QTRY_VERIFY(droppedAtA.isNull());
    transfer(a, b);
    atB->sendMessage(QStringLiteral("after finished()"));

    // Two sends were attempted, one inside the handler and one after it, yet only the broker's own
    // response is in the list.
    QCOMPARE(b.courier->sent.size(), 1);
    QCOMPARE(b.courier->sent.at(0).userType(), qMetaTypeId<MessengerFinishedResponse>());
    transfer(b, a);
    QCOMPARE(errorsAtA.size(), 0);
}

void TestMessageBroker::destroyingBrokerFinishesMessengersAndSendsNothing()
{
    End end;
    const auto first = end.broker->createMessenger(generateId());
    const auto second = end.broker->createMessenger(generateId());
    // Leaves the broker with a finished request that was never answered, so it is destroyed with
    // an exchange still open as well as with two live messengers.
    auto dropped = end.broker->createMessenger(generateId());
    QPointer<Messenger> droppedGuard = dropped.data();
    dropped.reset();
    QTRY_VERIFY(droppedGuard.isNull());
    // Removes that request from the record, so that the check at the end covers only what happens
    // from here on.
    end.courier->sent.clear();

    QSignalSpy firstFinished(first.data(), &Messenger::finished);
    QSignalSpy secondFinished(second.data(), &Messenger::finished);
    connect(first.data(), &Messenger::finished, this,
            [&first] { first->sendMessage(QStringLiteral("from inside finished()")); });

    // The messengers are held by the test and outlive the broker. Their finished() must come
    // during this call, as the counts are compared without running the event loop.
    end.broker.reset();

    QCOMPARE(firstFinished.size(), 1);
    QCOMPARE(secondFinished.size(), 1);
    // The messenger is still a valid object, but it no longer has a broker; sending must neither
    // crash nor reach the courier.
    second->sendMessage(QStringLiteral("after the broker"));
    QVERIFY2(end.courier->sent.isEmpty(), "something reached the peer after the broker went");
}

void TestMessageBroker::destroyingFinishedMessengerLeavesNewerMessengerOfSameId()
{
    End a, b;
    const QByteArray id = generateId();
    auto atA = a.broker->createMessenger(id);
    auto finishedAtB = b.broker->createMessenger(id);
    QPointer<Messenger> droppedAtA = atA.data();
    atA.reset();
    QTRY_VERIFY(droppedAtA.isNull());
    // Runs the whole exchange, so both ends give up the id although the finished messenger at the
    // second end still exists.
    transfer(a, b);
    transfer(b, a);

    // The id is free again once the channel has finished, and not only when the old messenger is
    // destroyed.
    const auto newerAtB = b.broker->createMessenger(id);
    QVERIFY(newerAtB);
    QPointer<Messenger> finishedGuard = finishedAtB.data();
    // The old messenger goes while a newer one is registered under its id. Removing the entry by
    // id alone would cut off the newer messenger, and announcing an end would finish it at the
    // peer.
    finishedAtB.reset();
    QTRY_VERIFY(finishedGuard.isNull());
    QVERIFY(b.courier->sent.isEmpty());

    QSignalSpy received(newerAtB.data(), &Messenger::receivedMessage);
    // Arrives at the newer messenger only if its entry is still there.
    b.courier->receive(QVariant::fromValue(Message(id, 5)));
    QCOMPARE(received.size(), 1);
}

void TestMessageBroker::createMessengerRejectsEmptyAndDuplicateIds_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("existingId");
    QTest::addColumn<QString>("log");

    const QByteArray id = generateId();
    // An empty existingId means that no messenger is created beforehand.
    QTest::newRow("empty") << QByteArray() << QByteArray()
                           << "Failed to create messenger. Given messenger id is empty.";
    QTest::newRow("duplicate") << id << id
                               << "Failed to create messenger. There is a messenger with same id.";
    // The fixed control id gets no special treatment: a second messenger on it is refused like any
    // other.
    QTest::newRow("duplicate control messenger")
        << QByteArray(endpointFactoryMessengerId) << QByteArray(endpointFactoryMessengerId)
        << "Failed to create messenger. There is a messenger with same id.";
}

void TestMessageBroker::createMessengerRejectsEmptyAndDuplicateIds()
{
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, existingId);
    QFETCH(QString, log);

    End end;
    QSharedPointer<Messenger> existing;
    if (!existingId.isEmpty())
        existing = end.broker->createMessenger(existingId);

    // Must come before the call. It keeps the expected line out of the output and also fails the
    // test if that exact text is never logged.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(log));
    QVERIFY(end.broker->createMessenger(id).isNull());
}

void TestMessageBroker::createMessengerWithMalformedIdEndsProcess()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set only in the copy given to the child, so the tests running in this process are not
    // affected.
    environment.insert(QString::fromLatin1(createMalformedMessengerVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Starts this same program, whose main() sees the variable and makes the fatal call instead of
    // running the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));

    const QByteArray errorOutput = child.readAllStandardError();
    // Had the call returned, the child would have ended normally with code 0, so a crash exit
    // shows that the process was really stopped.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY2(errorOutput.contains("Failed to create messenger."), errorOutput.constData());
}

void TestMessageBroker::messengersTalkAndFinishOverWebSocket()
{
    const QByteArray id = generateId(), controlId(endpointFactoryMessengerId);
    // Both ids are given up front, although the client creates its control messenger only near the
    // end, because the server makes its messengers just once, on accepting.
    WebSocketConnection connection({ id, controlId });
    QVERIFY(connection.open());
    auto atClient = connection.clientBroker->createMessenger(id);
    QSignalSpy clientReceived(atClient.data(), &Messenger::receivedMessage);
    // Sent while the socket is still connecting: it goes out right after the handshake.
    atClient->sendMessage(QStringLiteral("hello"));
    QTRY_VERIFY(connection.serverAccepted());

    const auto atServer = connection.serverMessengers.value(id);
    QSignalSpy serverFinished(atServer.data(), &Messenger::finished);
    QTRY_COMPARE(connection.serverReceived.value(id).size(), 1);
    QCOMPARE(connection.serverReceived.value(id).at(0), QVariant(QStringLiteral("hello")));

    const QByteArray large(100000, 'x');
    // 100000 bytes are far above the server's limit of 16, so this message travels compressed,
    // while the client's own messages do not.
    atServer->sendMessage(large);
    QTRY_COMPARE(clientReceived.size(), 1);
    QCOMPARE(clientReceived.at(0).at(0), QVariant(large));

    atClient.reset();
    QTRY_COMPARE(serverFinished.size(), 1);
    // The server has already seen the finished request, so this must be dropped there. If it were
    // sent, the client would get a message for an id it has given up and record an error.
    atServer->sendMessage(QStringLiteral("too late"));

    // A round trip on another channel shows that nothing went wrong at either end meanwhile.
    const auto controlAtClient = connection.clientBroker->createMessenger(controlId);
    controlAtClient->sendMessage(1);
    QTRY_COMPARE(connection.serverReceived.value(controlId).size(), 1);
    QVERIFY2(connection.clientErrors.isEmpty(), qPrintable(describe(connection.clientErrors)));
    QVERIFY2(connection.serverErrors.isEmpty(), qPrintable(describe(connection.serverErrors)));
}

void TestMessageBroker::crossingFinishOverWebSocketKeepsConnection()
{
    const QByteArray id = generateId(), echoId = generateId();
    WebSocketConnection connection({ id, echoId });
    QVERIFY(connection.open());
    auto atClient = connection.clientBroker->createMessenger(id);
    const auto echoAtClient = connection.clientBroker->createMessenger(echoId);
    // Until the server has accepted, its table of messengers is empty and the lookups below would
    // give null pointers.
    QTRY_VERIFY(connection.serverAccepted());
    const auto echoAtServer = connection.serverMessengers.value(echoId);
    connect(echoAtServer.data(), &Messenger::receivedMessage, echoAtServer.data(),
            [&echoAtServer](const QVariant& message) { echoAtServer->sendMessage(message); });
    QSignalSpy echoes(echoAtClient.data(), &Messenger::receivedMessage);

    // Both are released in the same turn of the event loop, so each request is sent before
    // either end has read the other's.
    QPointer<Messenger> clientGuard = atClient.data();
    // Takes only a guard, because a shared pointer held here would keep the messenger alive after
    // it is removed from the table.
    QPointer<Messenger> serverGuard = connection.serverMessengers.value(id).data();
    atClient.reset();
    // Drops the table's reference, which is the last one to this messenger, just as the reset does
    // at the client.
    connection.serverMessengers.remove(id);
    QTRY_VERIFY(clientGuard.isNull() && serverGuard.isNull());

    // Two echo round trips: by the second, every request and response has been read.
    echoAtClient->sendMessage(1);
    QTRY_COMPARE(echoes.size(), 1);
    echoAtClient->sendMessage(2);
    // Waiting for each echo keeps the round trips apart, so the second starts only after the first
    // has passed through both ends.
    QTRY_COMPARE(echoes.size(), 2);
    QCOMPARE(echoes.at(1).at(0), QVariant(2));
    QVERIFY2(connection.clientErrors.isEmpty(), qPrintable(describe(connection.clientErrors)));
    QVERIFY2(connection.serverErrors.isEmpty(), qPrintable(describe(connection.serverErrors)));
}

// Written out instead of using a QTest macro, because the variable has to be checked before any
// test runs.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(createMalformedMessengerVariable)) {
        createMessengerWithMalformedId();
        // Reached only if the malformed id did not end the process; the parent then sees a normal
        // exit and its test fails.
        return 0;
    }
    TestMessageBroker test;
    // The result is the number of failed tests, so the exit code is 0 only when all have passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagebroker.moc"
