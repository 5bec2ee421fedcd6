#pragma once

#include "ErrorInfo.h"

#include <QObject>
#include <QVariant>

namespace Vorn {

// The owner of an endpoint's direct slot calls (a client's remote object), told of each answer by
// a plain call instead of through the endpoint's signals: every call's answer passes here. It is
// called within the handling of the message that carries the answer, or of the queued refusal of
// a call refused before sending, so the owner sees the answers in the order they arrived. The
// handle is the one given with the call, null when it has gone. The owner may let the endpoint go
// within the call; the endpoint checks that it still stands before it goes on.
class ISlotCallAnswerReader
{
public:
    virtual void readSlotResult(QObject* handle, const QVariant& result) = 0;
    virtual void readSlotFailure(QObject* handle, const Vorn::ErrorInfo& errorInfo) = 0;

protected:
    ~ISlotCallAnswerReader() = default;
};

} // namespace Vorn
