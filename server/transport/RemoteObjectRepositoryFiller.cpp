/*
 * Turns one registered object into repository entries keyed by host and path.
 * addRegisteredRemoteObjects() first checks the object as a whole: its tagged methods, its cleaned
 * path and all its host names. Only then does it go through the hosts, adding an entry for the
 * object if it has remote signals or slots, and one for each HTTP handler below its path. Both
 * kinds pass through add(), which keeps keys unique and logs the outcome. No failure is returned
 * to the caller; the log is the only report.
 */
#include "RemoteObjectRepositoryFiller.h"

#include "IRegisteredRemoteObject.h"
#include "MethodTagTable.h"

#include <QDir>
#include <QMetaObject>
#include <QStringList>
#include <QVector>

namespace Vorn::Server {

namespace {

// A null object or meta object gives an empty name, so log messages can be built for any entry.
QString classNameOf(const IRegisteredRemoteObject* registeredObject)
{
    const QMetaObject* metaObject = registeredObject ? registeredObject->metaObject() : nullptr;
    return metaObject ? QString::fromUtf8(metaObject->className()) : QString();
}

// The first reason why the cleaned path is not an absolute URL path, or an empty text.
QString absolutePathError(const QString& path)
{
    // StrictMode reports malformed input as invalid instead of repairing it. The checks below then
    // refuse whatever is more than a path: "/a?b=1" fails for its query, "/a#b" for its fragment.
    const QUrl url(path, QUrl::StrictMode);
    // QUrl counts an empty URL as invalid; an empty path is refused for being empty instead.
    if (!url.isValid() && !url.isEmpty())
        return QStringLiteral("Given url path is not a valid absolute path.");
    if (!url.authority().isEmpty())
        return QStringLiteral("Absolute url path must not have any authority information.");
    if (url.hasFragment())
        return QStringLiteral("Absolute url path must not have a fragment.");
    if (url.hasQuery())
        return QStringLiteral("Absolute url path must not have a query.");
    if (!url.scheme().isEmpty())
        return QStringLiteral("Absolute url path must not have a scheme.");
    const QString decodedPath = url.path(QUrl::FullyDecoded);
    if (decodedPath.isEmpty())
        return QStringLiteral("Absolute url path must not be empty.");
    if (QDir::isRelativePath(decodedPath))
        return QStringLiteral("Given url path is not absolute.");
    return QString();
}

bool isValidHostName(const QString& hostName)
{
    // An empty name has to be refused here, because makeKey() takes an empty host to mean a key
    // without one. A list such as "a.com," would otherwise publish the object without a host
    // restriction.
    if (hostName.isEmpty())
        return false;
    QUrl url;
    url.setHost(hostName.toLower(), QUrl::StrictMode);
    return url.isValid();
}

// For the host "Example.com" and the path "/api" the key is "//example.com/api"; it never has a
// scheme. The result may be invalid, which callers must check before they store anything under it.
QUrl makeKey(const QString& host, const QString& path)
{
    QUrl key;
    if (!host.isEmpty())
        key.setHost(host.toLower(), QUrl::StrictMode);
    key.setPath(path, QUrl::StrictMode);
    return key;
}

QVector<int> verbKindsOf(const QString& tag)
{
    static const struct
    {
        QLatin1String word;
        int kind;
    } verbWords[] = { { QLatin1String("HTTP_GET"), RepositoryEntry::GetHandlerKind },
                      { QLatin1String("HTTP_POST"), RepositoryEntry::PostHandlerKind },
                      { QLatin1String("HTTP_PUT"), RepositoryEntry::PutHandlerKind },
                      { QLatin1String("HTTP_PATCH"), RepositoryEntry::PatchHandlerKind },
                      { QLatin1String("HTTP_DELETE"), RepositoryEntry::DeleteHandlerKind } };

    QVector<int> verbs;
    // simplified() collapses runs of white space, so splitting at single spaces yields no empty
    // words between verbs. Words that are not in the table are ignored, and the kinds keep the
    // order of the tag.
    const QStringList words = tag.simplified().split(QLatin1Char(' '));
    for (const QString& word : words) {
        for (const auto& verbWord : verbWords) {
            if (word == verbWord.word)
                verbs.append(verbWord.kind);
        }
    }
    return verbs;
}

void warnInvalidKey(const char* what, const QString& className, const QString& host,
                    const QString& path, const QUrl& key)
{
    const QString message = host.isEmpty()
        ? QStringLiteral("Failed to add %1 %2 to repository. Resource url with path %3 is not "
                         "valid. %4")
              .arg(QLatin1String(what), className, path, key.errorString())
        : QStringLiteral("Failed to add %1 %2 to repository. Resource url with hostname %3 and "
                         "path %4 is not valid. %5")
              .arg(QLatin1String(what), className, host, path, key.errorString());
    qWarning("%s", qUtf8Printable(message));
}

void addHttpHandlers(RemoteObjectRepository& repository, const MethodTagTable& table,
                     const IRegisteredRemoteObject* registeredObject, const QString& host,
                     const QString& path)
{
    const QString className = QString::fromUtf8(table.className);
    for (const MetaMethodInfo& handler : table.httpHandlers) {
        // A handler whose tag names no known verb is skipped without a log message.
        const QVector<int> verbs = verbKindsOf(handler.tag);
        if (verbs.isEmpty())
            continue;

        // An object at "/api" with a slot named "list" gets "/api/list". Slots of the same name
        // share that key, so only the first one is stored.
        const QString handlerPath
            = QDir::cleanPath(path + QLatin1Char('/') + QString::fromUtf8(handler.name));
        const QUrl handlerKey = makeKey(host, handlerPath);
        if (!handlerKey.isValid()) {
            warnInvalidKey("http handler", className, host, handlerPath, handlerKey);
            // Only this handler is dropped; the remaining ones are still tried.
            continue;
        }

        // A key holds one entry, so several verbs have to share it: "HTTP_GET HTTP_POST" becomes
        // one multiple-verbs entry listing both kinds, while a single verb is stored directly as
        // the kind.
        const RepositoryEntry entry = verbs.size() == 1
            ? RepositoryEntry { verbs.first(), {}, registeredObject }
            : RepositoryEntry { RepositoryEntry::MultipleVerbsHandlerKind, verbs,
                                registeredObject };
        RemoteObjectRepositoryFiller::add(repository, handlerKey, entry);
    }
}

} // namespace

void RemoteObjectRepositoryFiller::addRegisteredRemoteObjects(
    RemoteObjectRepository& repository, const IRegisteredRemoteObject* registeredObject)
{
    if (!registeredObject) {
        qWarning("Failed to add remote object to repository. Remote object is null.");
        return;
    }

    const MethodTagTable table(registeredObject->metaObject());
    const QString className = QString::fromUtf8(table.className);
    if (table.remoteSignals.isEmpty() && table.remoteSlots.isEmpty()
        && table.httpHandlers.isEmpty()) {
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Failed to add remote object to repository. %1 has "
                                               "no valid remote signals, slots or HTTP handlers.")
                                    .arg(className)));
        return;
    }

    // Cleaning comes before the check and before any key is made, so "/api/" and "/api" give the
    // same key.
    const QString path = QDir::cleanPath(registeredObject->urlPath());
    const QString pathError = absolutePathError(path);
    if (!pathError.isEmpty()) {
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Failed to add remote object of type %1 to "
                                               "repository. Url path %2 is not a valid absolute "
                                               "url path. %3")
                                    .arg(className, path, pathError)));
        return;
    }

    const QString& hostNames = registeredObject->hostNames();
    const bool anyHost = hostNames == QLatin1String("*");
    // "*" becomes a single empty host, so the loop below runs once and makes a key without a host.
    // Other lists are split at commas without trimming, so a space after a comma stays part of the
    // name.
    const QStringList hosts = anyHost ? QStringList(QString()) : hostNames.split(QLatin1Char(','));
    // All names are checked before anything is added, so one bad name refuses the class for its
    // good hosts too and leaves the repository unchanged.
    if (!anyHost) {
        for (const QString& host : hosts) {
            if (isValidHostName(host))
                continue;
            qCritical("%s",
                      qUtf8Printable(QStringLiteral("Failed to add remote object %1 to "
                                                    "repository. Hostname %2 is not valid")
                                         .arg(className, host)));
            return;
        }
    }

    // A class with HTTP handlers alone gets no entry at its own path, only the handler entries
    // below it.
    const bool isRemoteObject = !table.remoteSignals.isEmpty() || !table.remoteSlots.isEmpty();
    for (const QString& host : hosts) {
        const QUrl key = makeKey(host, path);
        if (!key.isValid()) {
            warnInvalidKey("remote object", className, host, path, key);
            // Unlike a bad host name, an invalid key skips just this host, together with its
            // handlers.
            continue;
        }
        if (isRemoteObject)
            add(repository, key,
                RepositoryEntry { RepositoryEntry::RemoteObjectKind, {}, registeredObject });
        addHttpHandlers(repository, table, registeredObject, host, path);
    }
}

void RemoteObjectRepositoryFiller::add(RemoteObjectRepository& repository, const QUrl& url,
                                       const RepositoryEntry& entry)
{
    const bool isRemoteObject = entry.kind == RepositoryEntry::RemoteObjectKind;
    const QString className = classNameOf(entry.registeredObject);

    // Objects and handlers share one set of keys: an object registered at "/api/list" collides
    // with the "list" handler of an object at "/api" on the same host. The later one is refused,
    // and the log names both classes.
    const auto stored = repository.constFind(url);
    if (stored != repository.constEnd()) {
        const QString message = isRemoteObject
            ? QStringLiteral("Failed to add remote object %1 to repository. Resource url %2 is "
                             "already used by %3.")
            : QStringLiteral("Failed to add http handler %1 to repository. Resource url %2 is "
                             "already used by %3.");
        qWarning("%s",
                 qUtf8Printable(message.arg(className, url.toString(),
                                            classNameOf(stored.value().registeredObject))));
        return;
    }

    repository.insert(url, entry);
    const QString message = isRemoteObject
        ? QStringLiteral("Added remote object %1 to repository. Remote object is available at %2.")
        : QStringLiteral("Added http handler %1 to repository. Handler is available at %2.");
    qInfo("%s", qUtf8Printable(message.arg(className, url.toString())));
}

} // namespace Vorn::Server
