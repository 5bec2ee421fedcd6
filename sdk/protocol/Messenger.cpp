/*
 * Sends data by wrapping it in a Message under this messenger's id, and passes received data to
 * the reader and listeners.
 */
#include "Messenger.h"

#include "Message.h"
#include "MessageBroker.h"

#include <QMetaMethod>

namespace Vorn {

void Messenger::deliver(const QVariant& data)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&Messenger::receivedMessage);
    deliverToReader(this, m_reader, &Messenger::receivedMessage, data, isSignalConnected(signal));
}

Messenger::Messenger(const QByteArray& id, MessageBroker* broker)
    : m_id(id)
    , m_broker(broker)
{ }

Messenger::~Messenger()
{
    emit messengerDestroyed(this);
    // Tested after the signal: a handler may have destroyed the broker, which clears this pointer.
    if (m_broker)
        m_broker->onMessengerDestroyed(this);
}

void Messenger::sendMessage(const QVariant& data)
{
    if (!m_broker || m_sendingStopped)
        return;
    m_broker->sendToPeer(QVariant::fromValue(Message(m_id, data)));
}

} // namespace Vorn
