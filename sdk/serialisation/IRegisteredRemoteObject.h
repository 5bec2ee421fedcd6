#pragma once

#include "ConnectionInformation.h"
#include "VornServerSdkExport.h"

#include <QList>
#include <QMetaObject>
#include <QSharedPointer>
#include <QString>

class QObject;

namespace Vorn::Server {

// What an object library registers for each class it publishes. The server calls it through its
// virtual slots, so the order of the operations must never change.
class VORN_SDK_EXPORT IRegisteredRemoteObject
{
public:
    virtual ~IRegisteredRemoteObject();

    virtual const QMetaObject* metaObject() const = 0;
    // The absolute URL path under which the class is published.
    virtual const QString& urlPath() const = 0;
    // "*" for any host, or a comma-separated list of host names.
    virtual const QString& hostNames() const = 0;
    // For the library's own use; the server never calls it.
    virtual QString description() const { return QString(); }
    // Called once per instantiation; the caller decides the new object's lifetime.
    virtual QObject* createInstance(
        const QSharedPointer<Vorn::ConnectionInformation>& connectionInformation) const = 0;
};

} // namespace Vorn::Server

// Appends the object to the process-wide list. Meant to be called from an object library's static
// initialisation: the library keeps ownership, and the object must live as long as the process.
// Null and repeated pointers are kept as they are.
VORN_SDK_EXPORT void
registerRemoteObject(const Vorn::Server::IRegisteredRemoteObject* registeredRemoteObject);

// The registered objects in registration order. The server reads the list once, after loading the
// object library; nothing registered later is served.
VORN_SDK_EXPORT const QList<const Vorn::Server::IRegisteredRemoteObject*>*
getRegisteredRemoteObjects();
