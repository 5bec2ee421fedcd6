#include "PendingSlotCalls.h"

namespace Vorn {

void PendingSlotCalls::insert(const QByteArray& slotCallId, QObject* handle, bool sent)
{
    m_calls.insert(slotCallId, Entry { handle, sent });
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
    Answer answer { true, std::move(it->handle) };
    m_calls.erase(it);
    return answer;
}

} // namespace Vorn
