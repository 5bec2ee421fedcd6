#pragma once

#include "ErrorInfo.h"
#include "IQVariantReader.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QObject>
#include <QVariant>

namespace Vorn {

class MessageBroker;

// One logical channel of a connection, shared with the messenger of the same id at the other
// end. Made only by MessageBroker::createMessenger, which hands it out in a shared pointer.
class VORN_SDK_EXPORT Messenger : public QObject
{
    Q_OBJECT

public:
    ~Messenger() override;

    QByteArray id() const { return m_id; }

    // Sends data to the twin messenger. Once either end has finished this messenger, or the
    // broker is gone, the data is dropped: the peer could only take it for an invalid message.
    void sendMessage(const QVariant& data);

    // The reader of every message the broker hands to this messenger, or null;
    // receivedMessage() is still emitted for whoever else listens. The reader must unset itself
    // before it goes.
    void setReader(IQVariantReader* reader) { m_reader = reader; }
    // Where the broker hands each message for this messenger: to the reader, then to the
    // listeners of receivedMessage().
    void deliver(const QVariant& data);

signals:
    void receivedMessage(const QVariant& message);
    void error(Vorn::ErrorInfo errorInfo);
    void finished();
    void messengerDestroyed(Vorn::Messenger* messenger);

private:
    friend class MessageBroker;

    Messenger(const QByteArray& id, MessageBroker* broker);

    QByteArray m_id;
    // Unset by the broker when it goes first.
    MessageBroker* m_broker = nullptr;
    // Set when the broker stops listing this messenger; it then sends nothing more.
    bool m_sendingStopped = false;
    IQVariantReader* m_reader = nullptr;
};

} // namespace Vorn
