/*
 * Compares entries member by member; the registered object is compared by address, so equal
 * content in two objects still differs.
 */
#include "RepositoryEntry.h"

namespace Vorn::Server {

bool operator==(const RepositoryEntry& left, const RepositoryEntry& right)
{
    return left.kind == right.kind && left.verbs == right.verbs
        && left.registeredObject == right.registeredObject;
}

bool operator!=(const RepositoryEntry& left, const RepositoryEntry& right)
{
    return !(left == right);
}

} // namespace Vorn::Server
