#pragma once

#include "ErrorInfo.h"
#include "VornServerSdkExport.h"

#include <QObject>
#include <QVariant>

namespace Vorn::Client {

// The handle of one remote slot call, returned by RemoteObject::callRemoteSlotInternal. It
// reports the slot's result or its failure once, later, from the event loop; dropping the last
// reference deletes it at once, and the call goes on without it.
class VORN_SDK_EXPORT IRemoteSlotResponse : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IRemoteSlotResponse() override;

signals:
    void responded(QVariant response);
    void failed(Vorn::ErrorInfo error);
};

} // namespace Vorn::Client
