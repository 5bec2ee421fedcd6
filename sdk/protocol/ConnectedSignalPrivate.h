#pragma once

#include "ConnectedSignalEmittedEvent.h"
#include "ErrorInfo.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QObject>

namespace Vorn {

class DynamicConnectedSignalPrivate;

// Watches one signal of one emitter for one signal-slot connection that crosses the connection,
// and emits every emission as a ConnectedSignalEmittedEvent. The watching itself is done by
// DynamicConnectedSignalPrivate, which catches the calls of onConnectedSignalEmitted.
class VORN_SDK_EXPORT ConnectedSignalPrivate : public QObject
{
    Q_OBJECT

public:
    ConnectedSignalPrivate(const QByteArray& connectionId, const QByteArray& senderObjectId,
                           const QByteArray& signal, const QByteArray& receiverObjectId,
                           const QByteArray& slot);

signals:
    void connectedSignalEmitted(Vorn::ConnectedSignalEmittedEvent connectedSignalEmittedEvent);
    void connected(QByteArray connectionId);
    void emitterDestroyed(QByteArray connectionId);
    void failed(QByteArray connectionId, Vorn::ErrorInfo errorInfo);

protected slots:
    // Does nothing when called; the watched signal is connected to it by index.
    void onConnectedSignalEmitted();

protected:
    // Absolute method index of onConnectedSignalEmitted.
    int onConnectedSignalEmittedIndex = -1;
    // The template of every emitted event; one argument per parameter of the watched signal.
    ConnectedSignalEmittedEvent event;

private:
    friend class DynamicConnectedSignalPrivate;

    void onEmitterDestroyed();
};

} // namespace Vorn
