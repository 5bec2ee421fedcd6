#pragma once

#include <QPointer>
#include <QVariant>

namespace Vorn {

// The one object of a connection that reads what a courier (the broker) or a messenger (its
// endpoint) receives, called directly instead of through a signal: each value passes these
// layers once per message. The value is the sender's; the reader copies what it keeps. The
// reader may let the sender go within the call (a slot that deletes a remote object), so the
// sender touches nothing of its own afterwards without checking that it still stands.
class IQVariantReader
{
public:
    virtual void readQVariant(const QVariant& value) = 0;

protected:
    ~IQVariantReader() = default;
};

// Hands a received value to the sender's reader, then emits the sender's signal when anything
// listens to it (a test, a fuzz target), unless the reader let the sender go meanwhile. The
// reader itself does not listen to the signal.
template<typename Sender>
void deliverToReader(Sender* sender, IQVariantReader* reader,
                     void (Sender::*signal)(const QVariant&), const QVariant& value, bool listened)
{
    if (!reader) {
        (sender->*signal)(value);
        return;
    }
    if (!listened) {
        reader->readQVariant(value);
        return;
    }
    const QPointer<Sender> alive(sender);
    reader->readQVariant(value);
    if (alive)
        (sender->*signal)(value);
}

} // namespace Vorn
