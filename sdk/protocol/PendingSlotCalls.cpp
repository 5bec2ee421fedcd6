#include "PendingSlotCalls.h"

namespace Vorn {

void PendingSlotCalls::insert(const QByteArray& slotCallId, const QWeakPointer<QObject>& handle,
                              bool sent)
{
    m_calls.insert(slotCallId,
                   Entry { handle.isNull() ? nullptr : handle.toStrongRef().data(), handle, sent });
}

PendingSlotCalls::Answer PendingSlotCalls::answerFromPeer(const QByteArray& slotCallId)
{
    return take(slotCallId, true);
}

PendingSlotCalls::Answer PendingSlotCalls::answerRefused(const QByteArray& slotCallId)
{
    return take(slotCallId, false);
}

PendingSlotCalls::Answer PendingSlotCalls::take(const QByteArray& slotCallId, bool sent)
{
    const auto it = m_calls.find(slotCallId);
    if (it == m_calls.end() || it->sent != sent)
        return {};
    // The strong count reaches zero before the handle's destruction begins.
    Answer answer { true, it->guard.isNull() ? nullptr : it->handle };
    m_calls.erase(it);
    return answer;
}

} // namespace Vorn
