// Writes the seed corpus of the protocol fuzz target: conversations a client could hold with the
// server, each a sequence of values written with Vorn::DataStream.
//
//     seeds_protocol <folder>

#include "FuzzSupport.h"
#include "ProtocolFuzzing.h"

#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectionRequest.h"
#include "ConnectionResponse.h"
#include "CreateEndpointRequest.h"
#include "CreateEndpointResponse.h"
#include "DataStream.h"
#include "DisconnectionRequest.h"
#include "DisconnectionResponse.h"
#include "ErrorInfo.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiateQObjectResponse.h"
#include "InstantiatedQObjectDestroyedEvent.h"
#include "Message.h"
#include "MessengerFinishedRequest.h"
#include "MessengerFinishedResponse.h"

#include <QBuffer>
#include <QUrl>
#include <QVariant>
#include <QVector>

using namespace ProtocolFuzzing;

namespace {

// Builds each seed as a Conversation, a list of values that chained calls fill and bytes() turns
// into one byte array. The fixed ids are shared by the builders and main(), so a later message can
// name the endpoint, messenger, object or connection that an earlier one introduced. Order is part
// of a seed's meaning: an endpoint is created first, then an object is instantiated on its
// messenger, and calls and connections come after that. main() writes the named conversations
// first and then three numbered lists, where the last value of a conversation is the one that does
// not fit.
const QByteArray endpointId = seedId('1');
const QByteArray messengerId = seedId('2');
const QByteArray objectId = seedId('3');
const QByteArray secondMessengerId = seedId('4');
const QByteArray secondObjectId = seedId('5');
const QByteArray clientObjectId = seedId('6');
const QByteArray connectionId = seedId('7');
const QByteArray secondConnectionId = seedId('8');
const QByteArray slotCallId = seedId('9');
// Endpoint creation is sent on this messenger, which needs no CreateEndpointRequest of its own and
// can therefore carry the first message of a conversation.
const QByteArray controlId = QByteArray(Vorn::endpointFactoryMessengerId);

// One conversation, value by value.
class Conversation
{
public:
    // Appends a value as it is, without an envelope; the other builders end up here too. It
    // returns the object itself, so calls can be chained on a temporary, but the reference must
    // not be kept beyond that expression.
    Conversation& raw(const QVariant& value)
    {
        m_values.append(value);
        return *this;
    }
    // Wraps twice: the message goes into a QVariant inside a Vorn::Message that names the
    // messenger, and that Message into a QVariant again. T has to be a type QVariant::fromValue
    // accepts.
    template<typename T> Conversation& on(const QByteArray& messenger, const T& message)
    {
        return raw(QVariant::fromValue(Vorn::Message(messenger, QVariant::fromValue(message))));
    }
    // The new messenger's id travels inside the request, while the request itself goes over
    // controlId. Messages on that messenger belong after this one.
    Conversation& createEndpoint(const QByteArray& endpoint, const QByteArray& messenger)
    {
        return on(controlId, Vorn::CreateEndpointRequest(endpoint, messenger));
    }
    // The defaults describe the published class at its published address, so a seed spells out
    // only the part it wants to vary.
    Conversation& instantiate(const QByteArray& messenger, const QByteArray& object,
                              const QByteArray& className = publishedClassName,
                              const QUrl& url = QUrl(QString::fromLatin1(publishedUrl)),
                              const QVariant& argument = QStringLiteral("argument"))
    {
        return on(messenger, Vorn::InstantiateQObjectRequest(className, object, url, argument));
    }
    // The slot is given in the form Qt's SLOT macro produces, with a leading 1; signals carry a 2.
    // Every call uses the same slotCallId, so calls within a conversation are told apart by
    // position and not by id. A call that stands for a client signal passes its connection id
    // last; otherwise that id stays empty.
    Conversation& call(const QByteArray& slot, const QVector<QVariant>& arguments,
                       const QByteArray& messenger = messengerId,
                       const QByteArray& object = objectId,
                       const QByteArray& connection = QByteArray())
    {
        return on(messenger,
                  Vorn::CallSlotRequest(object, slotCallId, slot, arguments, connection));
    }
    // Serves both directions: the server's object is the sender when its signals go to the client,
    // and the receiver when a client signal is to reach one of its slots.
    Conversation& connect(const QByteArray& connection, const QByteArray& sender,
                          const QByteArray& signal, const QByteArray& receiver,
                          const QByteArray& slot, const QByteArray& messenger = messengerId)
    {
        return on(messenger, Vorn::ConnectionRequest(connection, sender, signal, receiver, slot));
    }
    // Answers the n-th slot call by which the server forwarded a signal.
    Conversation& answerForwardedCall(char n, bool succeeded, const QVariant& result = QVariant())
    {
        // Two bytes stand where a response otherwise has its slot call id: the mark and the number
        // n as a raw byte. The count starts at 0, so the first forwarded call is answered with 0
        // and not with '0'.
        const QByteArray mark = QByteArray(1, forwardedCallMark) + n;
        return on(messengerId,
                  Vorn::CallSlotResponse(
                      succeeded, clientObjectId, mark, result,
                      succeeded ? Vorn::ErrorInfo()
                                : Vorn::makeErrorInfo(Vorn::RemoteSlotExceptionError)));
    }
    // Goes out through raw() because this request names its messenger itself and travels without a
    // Message around it.
    Conversation& finishMessenger(const QByteArray& messenger)
    {
        return raw(QVariant::fromValue(Vorn::MessengerFinishedRequest(messenger)));
    }

    // Writes the values back to back, with no count or separator between them. The buffer has to
    // be open before the stream writes to it. If the stream reports a failure, the result is
    // empty, not a conversation cut off halfway.
    QByteArray bytes() const
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        Vorn::DataStream stream(&buffer);
        for (const QVariant& value : m_values)
            stream << value;
        return stream.status() ? buffer.data() : QByteArray();
    }

private:
    // Holds the values in the order they are sent; bytes() leaves them unchanged.
    QVector<QVariant> m_values;
};

// The common start of most seeds: one endpoint and one object of the published class on
// messengerId. It returns a fresh conversation each time, so what a seed appends does not show up
// in another.
Conversation instantiated()
{
    Conversation conversation;
    conversation.createEndpoint(endpointId, messengerId).instantiate(messengerId, objectId);
    return conversation;
}

// Counts up from 0, so ints(3) is 0, 1, 2. ints(10) fits the ten parameters of sumOfTen, while
// ints(2) and ints(11) give add(int) more arguments than its signature has.
QVector<QVariant> ints(int count)
{
    QVector<QVariant> values;
    for (int i = 0; i < count; ++i)
        values.append(i);
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    Vorn::Fuzz::SeedFolder folder(argc, argv);
    // Serialises at the moment of writing, so the conversation may be a temporary. The name comes
    // last to stay readable after a long chain.
    const auto write = [&](const Conversation& conversation, const QString& name) {
        folder.write(name, conversation.bytes());
    };

    // Conversations that go on to their end.
    write(instantiated()
              .call("1add(int)", { 5 })
              .call("1rename(QString)", { QStringLiteral("name") })
              .call("1tag(qint64,QByteArray)", { qint64(7), QByteArray("tag") })
              .call("1describe(QVariantList,bool)", { QVariantList { 1, "two" }, true })
              .call("1scale(double,float)", { 2.5, 1.5f })
              .call("1sumOfTen(int,int,int,int,int,int,int,int,int,int)", ints(10))
              .call("1fail(int)", { 0 })
              .finishMessenger(messengerId),
          "calls");
    // The connections come before the calls, so that signals raised by the slots find them in
    // place. Answer 0 reports success before the first connection is dropped; answer 1 follows the
    // disconnection and reports a slot exception.
    write(instantiated()
              .connect(connectionId, objectId, "2changed(int)", clientObjectId, "1onChanged(int)")
              .connect(secondConnectionId, objectId, "2tagged(qint64,QByteArray)", clientObjectId,
                       "1onTagged(qint64,QByteArray)")
              .call("1add(int)", { 3 })
              .call("1tag(qint64,QByteArray)", { qint64(1), QByteArray("x") })
              .answerForwardedCall(0, true)
              .on(messengerId, Vorn::DisconnectionRequest(connectionId, 0))
              .call("1add(int)", { 4 })
              .answerForwardedCall(1, false),
          "server-signals");
    // The reverse direction: the sender is the client's object, so the client itself sends the
    // slot call and adds the connection id. The last call repeats the first one after its
    // connection has been ended.
    write(instantiated()
              .connect(connectionId, clientObjectId, "2clicked(int)", objectId, "1add(int)")
              .connect(secondConnectionId, clientObjectId, "2named(QString)", objectId,
                       "1rename(QString)")
              .call("1add(int)", { 2 }, messengerId, objectId, connectionId)
              .call("1rename(QString)", { QStringLiteral("x") }, messengerId, objectId,
                    secondConnectionId)
              .on(messengerId, Vorn::DisconnectionRequest(connectionId, 1))
              .call("1add(int)", { 2 }, messengerId, objectId, connectionId),
          "client-signals");
    // The client answers with a DisconnectionResponse after the slot call. The same response
    // without a connection before it is among the unexpected values below.
    write(instantiated()
              .connect(connectionId, objectId, "2changed(int)", clientObjectId, "1onChanged(int)")
              .call("1destroyLater()", {})
              .on(messengerId, Vorn::DisconnectionResponse(connectionId)),
          "destroyed-later");
    // The destroyed object is the second one, on its own messenger. The final call uses the
    // default ids and so addresses the first object, which was not asked to destroy itself.
    write(instantiated()
              .createEndpoint(seedId('d'), secondMessengerId)
              .instantiate(secondMessengerId, secondObjectId)
              .call("1destroyNow()", {}, secondMessengerId, secondObjectId)
              .call("1add(int)", { 1 }),
          "destroyed-now");
    // Gives the addresses in unusual spellings: upper-case letters in the host, a "/./" at the end
    // of the path, a doubled slash and a "counter/.." that cancels itself out. The final call goes
    // to the object behind the second address.
    write(Conversation()
              .createEndpoint(endpointId, messengerId)
              .instantiate(messengerId, objectId, publishedClassName,
                           QUrl(QStringLiteral("vorns://Other.Example:4430/hosted/./")))
              .createEndpoint(seedId('d'), secondMessengerId)
              .instantiate(secondMessengerId, secondObjectId, publishedClassName,
                           QUrl(QStringLiteral("vorn://elsewhere.example//counter/../counter")))
              .call("1add(int)", { 1 }, secondMessengerId, secondObjectId),
          "published-urls");
    // The second add(int) is sent on a messenger that has already been finished. The control
    // messenger is finished last, as endpoint creation depends on it.
    write(instantiated()
              .call("1add(int)", { 1 })
              .finishMessenger(messengerId)
              .call("1add(int)", { 1 })
              .finishMessenger(controlId),
          "finished-messengers");
    // Four connections from one signal of one object. Each has its own id and client slot, so none
    // of them merely repeats another.
    write(instantiated()
              .connect(connectionId, objectId, "2changed(int)", clientObjectId, "1a(int)")
              .connect(seedId('a'), objectId, "2changed(int)", clientObjectId, "1b(int)")
              .connect(seedId('b'), objectId, "2changed(int)", clientObjectId, "1c(int)")
              .connect(seedId('c'), objectId, "2changed(int)", clientObjectId, "1d(int)"),
          "too-many-connections");
    // Counting the one from instantiated(), this creates four endpoints; the first two also get an
    // object, the last two none.
    write(instantiated()
              .createEndpoint(seedId('d'), secondMessengerId)
              .instantiate(secondMessengerId, secondObjectId)
              .createEndpoint(seedId('e'), seedId('f'))
              .createEndpoint(seedId('a'), seedId('b')),
          "too-many-objects");

    // Each of these ends the connection.
    const QList<Conversation> wrongCalls {
        instantiated().call("1add(int)", {}),
        instantiated().call("1add(int)", ints(2)),
        instantiated().call("1add(int)", ints(11)),
        instantiated().call("1add(int)", { QStringLiteral("five") }),
        instantiated().call("1add(QString)", { QStringLiteral("five") }),
        instantiated().call("1missing(int)", { 1 }),
        instantiated().call("1untaggedSlot(int)", { 1 }),
        instantiated().call("add(int)", { 1 }),
        instantiated().call("2changed(int)", { 1 }),
        instantiated().call("1add(int", { 1 }),
        instantiated().call("1add(int)", { 1 }, messengerId, seedId('0')),
        instantiated().call("1add(int)", { 1 }, messengerId, objectId, seedId('8')),
        instantiated().call("1echo(QVariant)", { QVariant() }),
        instantiated().call("1fail(int)", { 1 }),
    };
    // Seeds that vary the class, the address or the object id begin with a bare Conversation,
    // because instantiated() has already used objectId and the request would then be a duplicate
    // as well. The fourth entry is that duplicate on purpose. In the class name with '\0',
    // appending a char keeps the zero byte, so the name is longer than the published one although
    // a C string comparison would stop there.
    const QList<Conversation> refusedRequests {
        Conversation().createEndpoint(endpointId.left(39), messengerId),
        Conversation().createEndpoint(endpointId, QByteArray(40, '0')),
        instantiated().createEndpoint(seedId('d'), messengerId),
        instantiated().instantiate(messengerId, objectId),
        Conversation()
            .createEndpoint(endpointId, messengerId)
            .instantiate(messengerId, objectId, "OtherClass"),
        Conversation()
            .createEndpoint(endpointId, messengerId)
            .instantiate(messengerId, objectId, QByteArray(publishedClassName) + '\0' + "x"),
        Conversation()
            .createEndpoint(endpointId, messengerId)
            .instantiate(messengerId, objectId, publishedClassName,
                         QUrl(QStringLiteral("vorn://fuzz.example/elsewhere"))),
        Conversation()
            .createEndpoint(endpointId, messengerId)
            .instantiate(messengerId, seedId('0')),
        Conversation()
            .createEndpoint(endpointId, messengerId)
            .instantiate(messengerId, objectId, publishedClassName,
                         QUrl(QStringLiteral("vorn://elsewhere.example/hosted"))),
        instantiated().connect(connectionId, objectId, "2changed(QString)", clientObjectId,
                               "1a(int)"),
        instantiated().connect(connectionId, objectId, "2untaggedSignal(int)", clientObjectId,
                               "1a(int)"),
        instantiated().connect(connectionId, clientObjectId, "2a(int)", objectId,
                               "1untaggedSlot(int)"),
        instantiated().connect(connectionId, objectId, "2listed(QVariantList)", objectId,
                               "1describe(QVariantList,bool)"),
    };
    // Mostly responses and events that nothing earlier in the conversation asked for, some of them
    // wrapping the request they claim to answer. The entries made with raw() lack the Message
    // envelope: the CallSlotRequest would be an ordinary call if it were sent through call(), and
    // 42 is not a protocol type at all.
    const QList<Conversation> unexpectedValues {
        instantiated().on(
            controlId,
            Vorn::CreateEndpointResponse(true, Vorn::ErrorInfo(),
                                         Vorn::CreateEndpointRequest(endpointId, messengerId))),
        instantiated().on(messengerId,
                          Vorn::InstantiateQObjectResponse(
                              true, Vorn::ErrorInfo(),
                              Vorn::InstantiateQObjectRequest(
                                  publishedClassName, objectId,
                                  QUrl(QString::fromLatin1(publishedUrl)), QVariant()))),
        instantiated().on(messengerId,
                          Vorn::ConnectionResponse(
                              true, Vorn::ErrorInfo(),
                              Vorn::ConnectionRequest(connectionId, objectId, "2changed(int)",
                                                      clientObjectId, "1a(int)"))),
        instantiated().on(messengerId,
                          Vorn::CallSlotResponse(true, objectId, slotCallId, 1, Vorn::ErrorInfo())),
        instantiated().on(messengerId, Vorn::InstantiatedQObjectDestroyedEvent(objectId)),
        instantiated().on(messengerId, Vorn::DisconnectionRequest(connectionId, 2)),
        instantiated().on(messengerId, Vorn::DisconnectionResponse(connectionId)),
        instantiated().on(secondMessengerId, Vorn::DisconnectionResponse(connectionId)),
        instantiated().raw(QVariant::fromValue(Vorn::MessengerFinishedResponse(messengerId))),
        instantiated().raw(QVariant::fromValue(Vorn::MessengerFinishedRequest(secondMessengerId))),
        instantiated().raw(QVariant::fromValue(
            Vorn::CallSlotRequest(objectId, slotCallId, "1add(int)", { 1 }, QByteArray()))),
        instantiated().raw(42),
    };
    // Names files by position, so wrongCalls gives wrong-call-0 to wrong-call-13. Inserting an
    // entry renumbers those after it; appending leaves existing names alone.
    const auto writeAll = [&](const QList<Conversation>& conversations, const char* prefix) {
        for (int i = 0; i < conversations.size(); ++i)
            write(conversations.at(i), QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(i));
    };
    // The prefixes have to differ, since each list starts counting at 0 again.
    writeAll(wrongCalls, "wrong-call");
    writeAll(refusedRequests, "refused-request");
    writeAll(unexpectedValues, "unexpected-value");

    return folder.exitCode();
}
