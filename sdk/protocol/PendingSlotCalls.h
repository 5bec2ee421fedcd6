#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QWeakPointer>

namespace Vorn {

// The direct slot calls an endpoint's owner asked for, under the id the endpoint gave each, with
// the handle the owner reports the answer to (weak: a handle its user has dropped reads as null).
// The weak reference is the one of the owner's shared pointer to the handle, so keeping it costs
// no allocation of its own.
// An entry enters when the call is asked for and leaves with its one answer: the peer's, for a
// call that was sent, or the endpoint's own queued refusal, for one refused before sending. The
// peer may answer only a call that was sent. Keeping the handle here spares the owner a second
// table under the same ids.
class PendingSlotCalls
{
public:
    struct Answer
    {
        bool pending = false;
        // Null when the handle has gone.
        QObject* handle = nullptr;
    };

    void insert(const QByteArray& slotCallId, const QWeakPointer<QObject>& handle, bool sent);
    // Takes the entry of a call the peer answers; not pending when it was never sent.
    Answer answerFromPeer(const QByteArray& slotCallId);
    // Takes the entry of a call refused before sending.
    Answer answerRefused(const QByteArray& slotCallId);

private:
    struct Entry
    {
        QObject* handle = nullptr;
        // Null once the last shared pointer to the handle has gone.
        QWeakPointer<QObject> guard;
        bool sent = false;
    };

    Answer take(const QByteArray& slotCallId, bool sent);

    QHash<QByteArray, Entry> m_calls;
};

} // namespace Vorn
