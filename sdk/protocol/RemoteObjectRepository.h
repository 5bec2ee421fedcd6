#pragma once

#include "RepositoryEntry.h"
#include "VornServerSdkExport.h"

#include <QHash>
#include <QUrl>

namespace Vorn::Server {

// The classes a server may create, keyed by a URL that holds only a host and a path: the
// published host name in lower case (no host for a class published for any host) and the
// published path after QDir::cleanPath, both set in strict mode. A plain, implicitly shared
// value that nobody changes once the server has filled it.
class VORN_SDK_EXPORT RemoteObjectRepository : public QHash<QUrl, RepositoryEntry>
{
public:
    using QHash<QUrl, RepositoryEntry>::QHash;
    using QHash<QUrl, RepositoryEntry>::find;

    // The entry for a requested URL of any scheme and port: the one published for its host
    // (compared without regard to case) wins over the one published for any host; paths are
    // compared after cleaning. The default entry when neither exists.
    static RepositoryEntry find(const RemoteObjectRepository& repository, const QUrl& url);
};

} // namespace Vorn::Server
