// Feeds protocol values, as the courier hands them over, to the server's real stack for one
// connection: message broker, endpoint factory, the connection handler with its per-object
// handlers and the endpoints, over a repository that publishes one class. Only the courier is
// replaced: it hears nothing from a socket and keeps what the stack sends. Each input gets a stack
// of its own, torn down completely afterwards, so that what it leaks or uses after freeing shows.
//
// Whatever the values, the stack must neither crash nor assert nor leak; protocol errors are
// what it is meant to report. Every request that reaches a messenger the server serves must be
// answered exactly once, and no published object may outlive its connection.

#include "FuzzSupport.h"
#include "ProtocolFuzzing.h"
#include "SharedDataStream.h"

#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectionInfo.h"
#include "ConnectionInformationFactory.h"
#include "ConnectionRequest.h"
#include "ConnectionResponse.h"
#include "CreateEndpointRequest.h"
#include "CreateEndpointResponse.h"
#include "ErrorInfo.h"
#include "IQVariantCourier.h"
#include "IRegisteredRemoteObject.h"
#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiateQObjectResponse.h"
#include "Message.h"
#include "MessageBroker.h"
#include "MessageTypeId.h"
#include "MessengerFinishedRequest.h"
#include "MessengerFinishedResponse.h"
#include "MethodTags.h"
#include "QObjectEndpointFactory.h"
#include "RemoteObjectRepository.h"
#include "RemoteObjectRepositoryFiller.h"
#include "StreamCompressor.h"
#include "VornConnectionHandler.h"
#include "VornConnectionSettings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace {

// The published class: remote slots of several argument and return types, slots that emit the
// remote signals, end the object, throw or take ten arguments.
class FuzzedCounter : public QObject
{
    Q_OBJECT

public:
    explicit FuzzedCounter(QSharedPointer<Vorn::ConnectionInformation> information)
        : m_information(std::move(information))
    {
        ++liveInstances;
    }
    ~FuzzedCounter() override { --liveInstances; }

    static int liveInstances;

signals:
    REMOTE_SIGNAL void changed(int value);
    REMOTE_SIGNAL void renamed(const QString& name);
    REMOTE_SIGNAL void tagged(qint64 value, const QByteArray& tag);
    REMOTE_SIGNAL void listed(const QVariantList& values);
    void untaggedSignal(int value);

public slots:
    REMOTE_SLOT int add(int value)
    {
        m_total += value;
        emit changed(m_total);
        return m_total;
    }
    REMOTE_SLOT QString rename(const QString& name)
    {
        emit renamed(name);
        return name;
    }
    REMOTE_SLOT void tag(qint64 value, const QByteArray& tag) { emit tagged(value, tag); }
    REMOTE_SLOT QVariant echo(const QVariant& value) { return value; }
    REMOTE_SLOT QVariantMap describe(const QVariantList& values, bool withArgument)
    {
        emit listed(values);
        QVariantMap map;
        map.insert(QStringLiteral("count"), values.size());
        if (withArgument && m_information)
            map.insert(QStringLiteral("argument"), m_information->argument());
        return map;
    }
    REMOTE_SLOT double scale(double value, float factor) { return value * double(factor); }
    REMOTE_SLOT int sumOfTen(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j)
    {
        return int(qint64(a) + b + c + d + e + f + g + h + i + j);
    }
    REMOTE_SLOT void fail(int value)
    {
        if (value != 0)
            throw std::runtime_error("refused");
    }
    REMOTE_SLOT void destroyLater() { deleteLater(); }
    REMOTE_SLOT void destroyNow() { delete this; }
    int untaggedSlot(int value) { return value; }

private:
    QSharedPointer<Vorn::ConnectionInformation> m_information;
    int m_total = 0;
};

int FuzzedCounter::liveInstances = 0;

class FuzzedCounterRegistration : public Vorn::Server::IRegisteredRemoteObject
{
public:
    FuzzedCounterRegistration(const char* urlPath, const char* hostNames)
        : m_urlPath(QString::fromLatin1(urlPath))
        , m_hostNames(QString::fromLatin1(hostNames))
    { }

    const QMetaObject* metaObject() const override { return &FuzzedCounter::staticMetaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QObject* createInstance(
        const QSharedPointer<Vorn::ConnectionInformation>& connectionInformation) const override
    {
        return new FuzzedCounter(connectionInformation);
    }

private:
    QString m_urlPath;
    QString m_hostNames;
};

// Stands in for the WebSocket courier: what the stack sends is written as the courier would
// write it, and the ids of the slot calls that the server makes are kept for the input to answer.
class CapturingCourier : public Vorn::IQVariantCourier
{
    Q_OBJECT

public:
    void sendQVariant(const QVariant& qVariant) override
    {
        // The courier would drop what it cannot write, and the peer would wait for it forever.
        VORN_FUZZ_CHECK(Vorn::StreamCompressor::localInstance(1)->serialise(qVariant),
                        "the stack sent a value that cannot be written");
        sent.append(qVariant);
        if (qVariant.userType() != Vorn::messageTypeId<Vorn::Message>())
            return;
        const QVariant data = qVariant.value<Vorn::Message>().data();
        if (data.userType() == Vorn::messageTypeId<Vorn::CallSlotRequest>()
            && forwardedCalls.size() < 64)
            forwardedCalls.append(data.value<Vorn::CallSlotRequest>().slotCallId());
    }

    void deliver(const QVariant& qVariant) { IQVariantCourier::deliver(qVariant); }
    void fail(Vorn::ConnectionError connectionError)
    {
        emit error(Vorn::makeErrorInfo(connectionError));
    }

    // A slot-call response that names a forwarded call by its mark gets that call's id.
    QVariant withForwardedCallIds(const QVariant& qVariant) const
    {
        if (forwardedCalls.isEmpty() || qVariant.userType() != Vorn::messageTypeId<Vorn::Message>())
            return qVariant;
        const Vorn::Message message = qVariant.value<Vorn::Message>();
        if (message.data().userType() != Vorn::messageTypeId<Vorn::CallSlotResponse>())
            return qVariant;
        const Vorn::CallSlotResponse response = message.data().value<Vorn::CallSlotResponse>();
        const QByteArray mark = response.slotCallId();
        if (mark.size() != 2 || mark.at(0) != ProtocolFuzzing::forwardedCallMark)
            return qVariant;
        const QByteArray slotCallId = forwardedCalls.at(quint8(mark.at(1)) % forwardedCalls.size());
        return QVariant::fromValue(Vorn::Message(
            message.messengerId(),
            QVariant::fromValue(Vorn::CallSlotResponse(response.succeeded(), response.objectId(),
                                                       slotCallId, response.result(),
                                                       response.errorInfo()))));
    }

    QVector<QByteArray> forwardedCalls;
    QList<QVariant> sent;
};

// A request and its answer name each other by the answer's type, the messenger and an id: the
// endpoint's id for a new endpoint, the object's for an instantiation, the call's for a slot
// call, the connection's for a connection, and the messenger's own for its end.
struct Answer
{
    int type = 0;
    QByteArray messengerId;
    QByteArray id;

    bool operator==(const Answer& other) const
    {
        return type == other.type && messengerId == other.messengerId && id == other.id;
    }
};

template<typename T> bool holds(const QVariant& value)
{
    return value.userType() == Vorn::messageTypeId<T>();
}

// The answer a request calls for; none for what is not a request.
std::optional<Answer> answerCalledFor(const QVariant& value)
{
    using namespace Vorn;
    if (holds<MessengerFinishedRequest>(value)) {
        const QByteArray id = value.value<MessengerFinishedRequest>().messengerId();
        return Answer { messageTypeId<MessengerFinishedResponse>(), id, id };
    }
    if (!holds<Message>(value))
        return std::nullopt;
    const Message message = value.value<Message>();
    const QVariant& data = message.data();
    const QByteArray& messengerId = message.messengerId();
    const bool onControlMessenger = messengerId == endpointFactoryMessengerId;
    if (holds<CreateEndpointRequest>(data) && onControlMessenger)
        return Answer { messageTypeId<CreateEndpointResponse>(), messengerId,
                        data.value<CreateEndpointRequest>().endpointId() };
    if (onControlMessenger)
        return std::nullopt;
    if (holds<InstantiateQObjectRequest>(data))
        return Answer { messageTypeId<InstantiateQObjectResponse>(), messengerId,
                        data.value<InstantiateQObjectRequest>().objectId() };
    if (holds<CallSlotRequest>(data))
        return Answer { messageTypeId<CallSlotResponse>(), messengerId,
                        data.value<CallSlotRequest>().slotCallId() };
    if (holds<ConnectionRequest>(data))
        return Answer { messageTypeId<ConnectionResponse>(), messengerId,
                        data.value<ConnectionRequest>().connectionId() };
    return std::nullopt;
}

// What a sent value answers; none for what is no answer.
std::optional<Answer> answerIn(const QVariant& value)
{
    using namespace Vorn;
    if (holds<MessengerFinishedResponse>(value)) {
        const QByteArray id = value.value<MessengerFinishedResponse>().messengerId();
        return Answer { messageTypeId<MessengerFinishedResponse>(), id, id };
    }
    if (!holds<Message>(value))
        return std::nullopt;
    const Message message = value.value<Message>();
    const QVariant& data = message.data();
    const int type = data.userType();
    if (holds<CreateEndpointResponse>(data))
        return Answer { type, message.messengerId(),
                        data.value<CreateEndpointResponse>().request().endpointId() };
    if (holds<InstantiateQObjectResponse>(data))
        return Answer { type, message.messengerId(),
                        data.value<InstantiateQObjectResponse>().request().objectId() };
    if (holds<CallSlotResponse>(data))
        return Answer { type, message.messengerId(), data.value<CallSlotResponse>().slotCallId() };
    if (holds<ConnectionResponse>(data))
        return Answer { type, message.messengerId(),
                        data.value<ConnectionResponse>().request().connectionId() };
    return std::nullopt;
}

// Every request that reaches a messenger the server serves is answered exactly once, and at
// once: the endpoint factory answers on the control messenger, each endpoint on its own, and the
// broker answers the end of a messenger it lists. Messengers enter with the success of their
// endpoint's creation and leave when either end finishes them.
class AnswerCheck
{
public:
    AnswerCheck() { m_servedMessengers.insert(QByteArray(Vorn::endpointFactoryMessengerId)); }

    std::optional<Answer> awaitedAnswer(const QVariant& delivered) const
    {
        const std::optional<Answer> answer = answerCalledFor(delivered);
        if (!answer || !m_servedMessengers.contains(answer->messengerId))
            return std::nullopt;
        return answer;
    }

    void check(const std::optional<Answer>& awaited, const QList<QVariant>& sent)
    {
        int answers = 0;
        for (const QVariant& value : sent) {
            if (awaited && answerIn(value) == awaited)
                ++answers;
            learn(value);
        }
        VORN_FUZZ_CHECK(!awaited || answers == 1, "a request was not answered exactly once");
    }

private:
    void learn(const QVariant& sent)
    {
        using namespace Vorn;
        if (holds<MessengerFinishedRequest>(sent))
            m_servedMessengers.remove(sent.value<MessengerFinishedRequest>().messengerId());
        else if (holds<MessengerFinishedResponse>(sent))
            m_servedMessengers.remove(sent.value<MessengerFinishedResponse>().messengerId());
        else if (holds<Message>(sent)) {
            const QVariant data = sent.value<Message>().data();
            if (!holds<CreateEndpointResponse>(data))
                return;
            const CreateEndpointResponse response = data.value<CreateEndpointResponse>();
            if (response.succeeded())
                m_servedMessengers.insert(response.request().messengerId());
        }
    }

    QSet<QByteArray> m_servedMessengers;
};

// The class is published for any host under one path and for some hosts only under another.
const FuzzedCounterRegistration& registrationForAnyHost()
{
    static const FuzzedCounterRegistration instance(ProtocolFuzzing::publishedPath, "*");
    return instance;
}

const FuzzedCounterRegistration& registrationForSomeHosts()
{
    static const FuzzedCounterRegistration instance(ProtocolFuzzing::hostedPath,
                                                    ProtocolFuzzing::hostedHostNames);
    return instance;
}

Vorn::Server::RemoteObjectRepository& repository()
{
    static Vorn::Server::RemoteObjectRepository instance;
    return instance;
}

// One connection as the server's WebSocket handler assembles it, minus the WebSocket.
class ServedConnection
{
public:
    ServedConnection()
    {
        Vorn::Server::VornConnectionSettings settings;
        settings.maxRemoteObjectsPerConnection = ProtocolFuzzing::maxRemoteObjectsPerConnection;
        settings.maxRemoteSignalSlotConnectionsPerRemoteObject
            = ProtocolFuzzing::maxSignalSlotConnectionsPerObject;

        auto* courier = new CapturingCourier;
        m_courier = courier;
        QSharedPointer<Vorn::IQVariantCourier> sharedCourier(courier);
        QSharedPointer<Vorn::MessageBroker> broker(new Vorn::MessageBroker(sharedCourier));
        QSharedPointer<Vorn::IConnectionInformationFactory> informationFactory(
            new Vorn::ConnectionInformationFactory(nullptr, Vorn::ConnectionInfo()));
        QSharedPointer<Vorn::IQObjectEndpointFactory> endpointFactory(
            new Vorn::QObjectEndpointFactory(repository(), broker, informationFactory));
        m_handler = new Vorn::Server::VornConnectionHandler(endpointFactory, settings);
        QObject::connect(m_handler, &Vorn::Server::VornConnectionHandler::finished,
                         [this] { m_finished = true; });
    }

    ~ServedConnection()
    {
        // The peer closes the WebSocket: the courier reports the connection dropped.
        if (m_courier)
            m_courier->fail(Vorn::ConnectionDroppedError);
        if (m_handler)
            delete m_handler.data();
        Vorn::Fuzz::runPendingEvents();
    }

    // False once the stack is gone and hears nothing more.
    bool deliver(const QVariant& qVariant)
    {
        if (!m_courier)
            return false;
        // Once the handler has finished, the WebSocket handler closes the WebSocket and is
        // released, and its protocol handler with the whole stack goes after it. What the
        // WebSocket had read by then still arrives: here one more value.
        const bool releaseAfterThis = m_finished;
        const QVariant delivered = m_courier->withForwardedCallIds(qVariant);
        const std::optional<Answer> awaited = m_answers.awaitedAnswer(delivered);
        m_courier->sent.clear();
        m_courier->deliver(delivered);
        Vorn::Fuzz::runPendingEvents();
        if (m_courier)
            m_answers.check(awaited, m_courier->sent);
        if (releaseAfterThis && m_handler) {
            delete m_handler.data();
            Vorn::Fuzz::runPendingEvents();
        }
        return true;
    }

    // A frame the courier could not read ends the connection.
    void failUnreadableFrame()
    {
        if (m_courier)
            m_courier->fail(Vorn::MessageIntegrityCheckFailedError);
        Vorn::Fuzz::runPendingEvents();
    }

private:
    QPointer<CapturingCourier> m_courier;
    QPointer<Vorn::Server::VornConnectionHandler> m_handler;
    bool m_finished = false;
    AnswerCheck m_answers;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Vorn::Fuzz::silenceWarnings();
    new QCoreApplication(*argc, *argv);
    qRegisterMetaType<Vorn::ErrorInfo>();
    Vorn::Server::RemoteObjectRepositoryFiller::addRegisteredRemoteObjects(
        repository(), &registrationForAnyHost());
    Vorn::Server::RemoteObjectRepositoryFiller::addRegisteredRemoteObjects(
        repository(), &registrationForSomeHosts());
    VORN_FUZZ_CHECK(repository().size() == 3, "the fuzzed class was not published");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = Vorn::Fuzz::inputBytes(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Vorn::Fuzz::SharedDataStream shared(&buffer);
    Vorn::DataStream& stream = shared.stream();

    {
        ServedConnection connection;
        while (!buffer.atEnd()) {
            QVariant value;
            stream >> value;
            if (!stream.status() || !value.isValid()) {
                connection.failUnreadableFrame();
                break;
            }
            if (!connection.deliver(value))
                break;
        }
    }

    VORN_FUZZ_CHECK(FuzzedCounter::liveInstances == 0,
                    "a published object outlived its connection");
    return 0;
}

#include "fuzz_protocol.moc"
