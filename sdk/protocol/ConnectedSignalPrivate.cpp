/*
 * Prepares the event for one watched signal and finds the method index of the slot that the signal
 * is to be connected to; the event's arguments stay empty here.
 */
#include "ConnectedSignalPrivate.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QtGlobal>

namespace Vorn {

ConnectedSignalPrivate::ConnectedSignalPrivate(const QByteArray& connectionId,
                                               const QByteArray& senderObjectId,
                                               const QByteArray& signal,
                                               const QByteArray& receiverObjectId,
                                               const QByteArray& slot)
    : QObject(nullptr)
{
    event.setConnectionId(connectionId);
    event.setSenderObjectId(senderObjectId);
    event.setSignal(signal);
    event.setReceiverObjectId(receiverObjectId);
    event.setSlot(slot);

    const QMetaObject* ownMetaObject = metaObject();
    // Starting at methodOffset() skips the methods inherited from QObject. As moc lists signals
    // before slots, the four signals come first and the search stops at methodOffset() + 4.
    for (int index = ownMetaObject->methodOffset(); index < ownMetaObject->methodCount(); ++index) {
        // Compares by text, so renaming the slot means changing this string too.
        if (ownMetaObject->method(index).name() == "onConnectedSignalEmitted") {
            onConnectedSignalEmittedIndex = index;
            break;
        }
    }
    if (onConnectedSignalEmittedIndex < 0)
        qFatal("Failed to watch connected signal.");
}

void ConnectedSignalPrivate::onConnectedSignalEmitted() { }

void ConnectedSignalPrivate::onEmitterDestroyed()
{
    emit emitterDestroyed(event.connectionId());
}

} // namespace Vorn
