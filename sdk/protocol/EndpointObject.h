#pragma once

#include "MethodTagTable.h"
#include "RemoteObjectInfo.h"
#include "VornServerSdkExport.h"

#include <QByteArray>

class QObject;

namespace Vorn {

// One object that an endpoint can reach. An object created for the peer (tagged) offers only its
// tagged signals and slots; a local object handed to the endpoint by an application (untagged)
// offers every public signal and slot its class declares.
class VORN_SDK_EXPORT EndpointObject
{
public:
    EndpointObject();
    EndpointObject(bool tagged, QObject* object);

    // The method index the peer may use for the normalised signature, or -1.
    int indexOfRemoteSignal(const QByteArray& normalizedSignature) const;
    int indexOfRemoteSlot(const QByteArray& normalizedSignature) const;

    bool tagged = false;
    // Not owned.
    QObject* object = nullptr;
    // Filled only for an untagged object.
    RemoteObjectInfo info;
    // Only for a tagged object: its class's table, shared by all objects of the class.
    QSharedPointer<const MethodTagTable> tags;
};

} // namespace Vorn
