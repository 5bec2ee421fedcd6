#pragma once

#include "ErrorInfo.h"
#include "IRemoteSlotResponse.h"

#include <QSharedPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

// What a remote slot call's handle reported: its result or its error, or nothing within the
// time given.
struct SlotAnswer
{
    bool answered = false;
    bool succeeded = false;
    QVariant result;
    Vorn::ErrorInfo error;
};

// Waits for the handle's one report. Call it after the call has returned: the spies are made
// here, so a report given within the call would be missed.
inline SlotAnswer awaitAnswer(const QSharedPointer<Vorn::Client::IRemoteSlotResponse>& response,
                              int timeoutInMs = 10000)
{
    using Vorn::Client::IRemoteSlotResponse;
    SlotAnswer answer;
    if (!response)
        return answer;
    QSignalSpy responded(response.data(), &IRemoteSlotResponse::responded);
    QSignalSpy failed(response.data(), &IRemoteSlotResponse::failed);
    answer.answered
        = QTest::qWaitFor([&] { return !responded.isEmpty() || !failed.isEmpty(); }, timeoutInMs);
    answer.succeeded = !responded.isEmpty();
    if (answer.succeeded)
        answer.result = responded.constFirst().constFirst();
    else if (!failed.isEmpty())
        answer.error = failed.constFirst().constFirst().value<Vorn::ErrorInfo>();
    return answer;
}
