#pragma once

#include "ErrorInfo.h"
#include "VornServerSdkExport.h"

#include <QObject>

namespace Vorn::Client {

// The handle of one signal-slot connection across the wire, returned by RemoteObject::connect.
// Its signals report the outcome later, from the event loop; dropping the last reference deletes
// it at once, and whatever was still to be reported for it is discarded with it.
class VORN_SDK_EXPORT IRemoteObjectConnection : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IRemoteObjectConnection() override;

signals:
    void connected();
    void disconnected();
    // Spelled without its namespace in the meta-object: string-based connections name it
    // "failed(ErrorInfo)".
    void failed(ErrorInfo error);
};

} // namespace Vorn::Client
