#include "IRegisteredRemoteObject.h"

#include <QMutex>
#include <QMutexLocker>

namespace Vorn::Server {

// Out of line so that the SDK holds the one vtable and type information of the interface.
IRegisteredRemoteObject::~IRegisteredRemoteObject() = default;

namespace {

struct RegistrationList
{
    QMutex mutex;
    QList<const IRegisteredRemoteObject*> objects;
};

// Constructed on first use: object libraries register from their own static initialisation,
// which may run before this library's.
RegistrationList& registrationList()
{
    static RegistrationList list;
    return list;
}

} // namespace

} // namespace Vorn::Server

void registerRemoteObject(const Vorn::Server::IRegisteredRemoteObject* registeredRemoteObject)
{
    Vorn::Server::RegistrationList& list = Vorn::Server::registrationList();
    const QMutexLocker locker(&list.mutex);
    list.objects.append(registeredRemoteObject);
}

const QList<const Vorn::Server::IRegisteredRemoteObject*>* getRegisteredRemoteObjects()
{
    return &Vorn::Server::registrationList().objects;
}
