#include "MessageBroker.h"

#include "Ids.h"
#include "Message.h"
#include "Messenger.h"
#include "MessengerFinishedRequest.h"
#include "MessengerFinishedResponse.h"

#include <QList>
#include <QPointer>

namespace Vorn {

MessageBroker::MessageBroker(QSharedPointer<IQVariantCourier> courier)
    : m_courier(std::move(courier))
{
    if (!m_courier)
        return;
    m_courier->setReader(this);
    connect(m_courier.data(), &IQVariantCourier::error, this, &MessageBroker::reportError);
}

MessageBroker::~MessageBroker()
{
    if (m_courier)
        m_courier->setReader(nullptr);
    // The messengers are told they are finished, but the peer is not: the connection is going
    // away with the broker. Nothing a finished() handler does may reach this dying broker.
    const QList<Messenger*> remaining = m_messengers.values();
    m_messengers.clear();
    for (Messenger* messenger : qAsConst(m_liveMessengers))
        messenger->m_broker = nullptr;
    m_liveMessengers.clear();
    QList<QPointer<Messenger>> guarded;
    guarded.reserve(remaining.size());
    for (Messenger* messenger : remaining) {
        messenger->m_sendingStopped = true;
        guarded.append(messenger);
    }
    for (const QPointer<Messenger>& messenger : qAsConst(guarded)) {
        if (messenger)
            emit messenger->finished();
    }
}

QSharedPointer<Messenger> MessageBroker::createMessenger(const QByteArray& messengerId)
{
    if (messengerId.isEmpty()) {
        qCritical("Failed to create messenger. Given messenger id is empty.");
        return {};
    }
    if (m_messengers.contains(messengerId)) {
        qCritical("Failed to create messenger. There is a messenger with same id.");
        return {};
    }

    auto* messenger = new Messenger(messengerId, this);
    if (!isValidId(messengerId))
        qFatal("Failed to create messenger.");

    m_liveMessengers.append(messenger);
    m_messengers.insert(messengerId, messenger);
    return QSharedPointer<Messenger>(messenger, &QObject::deleteLater);
}

void MessageBroker::onReceivedQVariant(const QVariant& qVariant)
{
    const int type = qVariant.userType();
    if (type == qMetaTypeId<MessengerFinishedRequest>()) {
        handleFinishedRequest(qVariant.value<MessengerFinishedRequest>().messengerId());
        return;
    }
    if (type == qMetaTypeId<MessengerFinishedResponse>()) {
        handleFinishedResponse(qVariant.value<MessengerFinishedResponse>().messengerId());
        return;
    }
    if (type == qMetaTypeId<Message>()) {
        const Message message = qVariant.value<Message>();
        handleMessage(message.messengerId(), message.data());
        return;
    }
    reportInvalidMessage();
}

void MessageBroker::reportError(ErrorInfo errorInfo)
{
    emit error(errorInfo);
    // Every messenger still alive hears it, in the order of their creation, even one the peer
    // has finished; one that a handler lets go of meanwhile is skipped.
    QVector<QPointer<Messenger>> messengers;
    messengers.reserve(m_liveMessengers.size());
    for (Messenger* messenger : qAsConst(m_liveMessengers))
        messengers.append(messenger);
    for (const QPointer<Messenger>& messenger : qAsConst(messengers)) {
        if (messenger)
            emit messenger->error(errorInfo);
    }
}

void MessageBroker::onMessengerDestroyed(Messenger* messenger)
{
    if (!messenger)
        return;
    m_liveMessengers.removeOne(messenger);

    const QByteArray messengerId = messenger->id();
    const auto listed = m_messengers.find(messengerId);
    // A messenger the peer has finished is no longer listed and says nothing more; neither does
    // one whose id has since been taken by a newer messenger.
    if (listed == m_messengers.end() || listed.value() != messenger)
        return;
    m_messengers.erase(listed);

    m_finishingMessengerIds.insert(messengerId);
    sendToPeer(QVariant::fromValue(MessengerFinishedRequest(messengerId)));
}

void MessageBroker::sendToPeer(const QVariant& qVariant)
{
    if (m_courier)
        m_courier->sendQVariant(qVariant);
}

void MessageBroker::handleFinishedRequest(const QByteArray& messengerId)
{
    Messenger* messenger = m_messengers.take(messengerId);
    if (messenger) {
        sendToPeer(QVariant::fromValue(MessengerFinishedResponse(messengerId)));
        messenger->m_sendingStopped = true;
        emit messenger->finished();
        return;
    }

    // Both ends dropped the messenger at once. The peer's request is answered, and the id stays
    // finishing until the answer to this end's own request arrives.
    if (m_finishingMessengerIds.contains(messengerId)) {
        sendToPeer(QVariant::fromValue(MessengerFinishedResponse(messengerId)));
        return;
    }

    reportInvalidMessage();
}

void MessageBroker::handleFinishedResponse(const QByteArray& messengerId)
{
    if (!m_finishingMessengerIds.remove(messengerId))
        reportInvalidMessage();
}

void MessageBroker::handleMessage(const QByteArray& messengerId, const QVariant& data)
{
    // It was under way when this end dropped the messenger.
    if (m_finishingMessengerIds.contains(messengerId))
        return;

    Messenger* messenger = m_messengers.value(messengerId);
    if (!messenger) {
        reportInvalidMessage();
        return;
    }
    messenger->deliver(data);
}

void MessageBroker::reportInvalidMessage()
{
    reportError(makeErrorInfo(ConnectionError::InvalidMessageError));
}

} // namespace Vorn
