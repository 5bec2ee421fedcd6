#pragma once

#include "ConnectedSignalPrivate.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QVector>

class QObject;

namespace Vorn {

// Watches the signal with the given method index of an emitter without knowing its signature at
// compile time, by catching the meta-calls that the signal makes to onConnectedSignalEmitted.
//
// Whether the signal is watched is in `watching` right after construction; the outcome is also
// emitted later, from the event loop, as connected() or failed().
//
// Emissions in this object's thread are caught at once. Emissions from any other thread reach it
// as queued calls, so an emission in progress elsewhere can never overlap with this object's
// deletion, and emissions still queued when it is deleted are dropped.
class VORN_SDK_EXPORT DynamicConnectedSignalPrivate : public ConnectedSignalPrivate
{
public:
    DynamicConnectedSignalPrivate(QObject* emitter, int signalIndex, const QByteArray& connectionId,
                                  const QByteArray& senderObjectId, const QByteArray& signal,
                                  const QByteArray& receiverObjectId, const QByteArray& slot);
    ~DynamicConnectedSignalPrivate() override;

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

    bool watching = false;
    // Not owned. Only used while setting up the watch: queued emissions may arrive after the
    // emitter is gone.
    QObject* emitter = nullptr;
    // Absolute method index of the watched signal in the emitter's class.
    int signalIndex = -1;

private:
    void watch();
    void queueFailed(ConnectionError error);
    void emitCapturedEmission(void** arguments);

    // Meta-type ids of the watched signal's parameters, read while the emitter was known alive.
    QVector<int> parameterTypes;
};

} // namespace Vorn
