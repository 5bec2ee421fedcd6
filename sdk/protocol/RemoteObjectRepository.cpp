/*
 * Looks up a published class by reducing the requested URL to host and path and trying the most
 * specific key first.
 */
#include "RemoteObjectRepository.h"

#include <QDir>

namespace Vorn::Server {

RepositoryEntry RemoteObjectRepository::find(const RemoteObjectRepository& repository,
                                             const QUrl& url)
{
    QUrl key;
    key.setHost(url.host(QUrl::FullyDecoded).toLower(), QUrl::StrictMode);
    key.setPath(QDir::cleanPath(url.path(QUrl::FullyDecoded)), QUrl::StrictMode);
    const auto hostEntry = repository.constFind(key);
    if (hostEntry != repository.constEnd())
        return hostEntry.value();

    // Clearing drops the host, so the second key matches only entries published for any host.
    key.clear();
    key.setPath(QDir::cleanPath(url.path(QUrl::FullyDecoded)), QUrl::StrictMode);
    return repository.value(key);
}

} // namespace Vorn::Server
