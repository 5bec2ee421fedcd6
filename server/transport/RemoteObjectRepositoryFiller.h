#pragma once

#include "RemoteObjectRepository.h"
#include "RepositoryEntry.h"

#include <QUrl>

namespace Vorn::Server {

class IRegisteredRemoteObject;

// Fills the server's repository from the classes the object library registered. Every decision
// is logged, so the start-up log lists what is published and why a class was refused.
class RemoteObjectRepositoryFiller
{
public:
    RemoteObjectRepositoryFiller() = delete;

    // Adds one remote-object entry per published host and one handler entry per host and HTTP
    // handler slot. A class refused as a whole adds nothing; entries added for hosts or handlers
    // before a per-host or per-handler failure stay.
    static void addRegisteredRemoteObjects(RemoteObjectRepository& repository,
                                           const IRegisteredRemoteObject* registeredObject);

    // Stores the entry under the key unless the key is taken: the first registration wins.
    static void add(RemoteObjectRepository& repository, const QUrl& url,
                    const RepositoryEntry& entry);
};

} // namespace Vorn::Server
