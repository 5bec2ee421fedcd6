#include "IRegisteredRemoteObject.h"
#include "RemoteObjectRepository.h"
#include "RepositoryEntry.h"

#include <QDir>
#include <QLibrary>
#include <QMetaObject>
#include <QTest>
#include <QUrl>

using Vorn::Server::IRegisteredRemoteObject;
using Vorn::Server::RemoteObjectRepository;
using Vorn::Server::RepositoryEntry;

Q_DECLARE_METATYPE(const IRegisteredRemoteObject*)

namespace {

// A key as the registry requires it: the host in lower case (or none) and the cleaned path, both
// in strict mode, nothing else.
QUrl keyFor(const QString& host, const QString& path)
{
    QUrl key;
    if (!host.isEmpty())
        key.setHost(host.toLower(), QUrl::StrictMode);
    key.setPath(QDir::cleanPath(path), QUrl::StrictMode);
    return key;
}

// One remote-object entry per published host of each class of the test object library.
RemoteObjectRepository repositoryOfTestObjects()
{
    RemoteObjectRepository repository;
    for (const IRegisteredRemoteObject* object : *getRegisteredRemoteObjects()) {
        const QStringList hosts = object->hostNames() == QLatin1String("*")
            ? QStringList(QString())
            : object->hostNames().split(QLatin1Char(','));
        for (const QString& host : hosts) {
            const QUrl key = keyFor(host, object->urlPath());
            if (!repository.contains(key))
                repository.insert(key, RepositoryEntry { 1, {}, object });
        }
    }
    return repository;
}

const IRegisteredRemoteObject* registered(const char* className, const QString& hostNames)
{
    for (const IRegisteredRemoteObject* object : *getRegisteredRemoteObjects()) {
        if (qstrcmp(object->metaObject()->className(), className) == 0
            && object->hostNames() == hostNames)
            return object;
    }
    return nullptr;
}

} // namespace

class tst_RemoteObjectRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void defaultEntryIsNothing();
    void emptyRepositoryFindsNothing_data();
    void emptyRepositoryFindsNothing();
    void findsByHostFirstThenForAnyHost_data();
    void findsByHostFirstThenForAnyHost();
    void findsOnlyKeysOfHostAndCleanedPath();
    void returnsTheStoredEntryWhole();
};

void tst_RemoteObjectRepository::initTestCase()
{
    QLibrary library(QStringLiteral(VORN_TEST_OBJECTS_LIBRARY));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    QVERIFY(registered("VornTestObjects::Calculator", QStringLiteral("*")));
    QVERIFY(registered("VornTestObjects::ScientificCalculator",
                       QStringLiteral("Example.ORG,b.example")));
    QVERIFY(registered("VornTestObjects::Calculator", QStringLiteral("upper.example")));
    QVERIFY(registered("VornTestObjects::HttpOnly", QStringLiteral("*")));
}

void tst_RemoteObjectRepository::defaultEntryIsNothing()
{
    const RepositoryEntry entry;
    QCOMPARE(entry.kind, 0);
    QVERIFY(entry.verbs.isEmpty());
    QCOMPARE(entry.registeredObject, nullptr);
}

void tst_RemoteObjectRepository::emptyRepositoryFindsNothing_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("named host") << QUrl("vorn://example.org:4711/calc");
    QTest::newRow("no host") << QUrl("/calc");
    QTest::newRow("empty") << QUrl();
}

void tst_RemoteObjectRepository::emptyRepositoryFindsNothing()
{
    QFETCH(QUrl, url);
    QCOMPARE(RemoteObjectRepository::find(RemoteObjectRepository(), url), RepositoryEntry());
}

void tst_RemoteObjectRepository::findsByHostFirstThenForAnyHost_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<const IRegisteredRemoteObject*>("expected");

    const auto* anyHost = registered("VornTestObjects::Calculator", QStringLiteral("*"));
    const auto* namedHosts = registered("VornTestObjects::ScientificCalculator",
                                        QStringLiteral("Example.ORG,b.example"));
    const auto* upperPath
        = registered("VornTestObjects::Calculator", QStringLiteral("upper.example"));
    const auto* httpOnly = registered("VornTestObjects::HttpOnly", QStringLiteral("*"));
    const IRegisteredRemoteObject* nothing = nullptr;

    QTest::newRow("named host wins") << QUrl("vorn://example.org/calc") << namedHosts;
    QTest::newRow("host in any case, any port, uncleaned path")
        << QUrl("vorns://EXAMPLE.Org:4711/calc/./") << namedHosts;
    QTest::newRow("second published host") << QUrl("vorn://b.example/x/../calc") << namedHosts;
    QTest::newRow("user, query and fragment play no part")
        << QUrl("vorn://user:secret@example.org/calc?x=1#part") << namedHosts;
    QTest::newRow("encoded path") << QUrl("vorn://example.org/%63alc") << namedHosts;
    QTest::newRow("other host falls back to any host")
        << QUrl("vorn://other.example/calc") << anyHost;
    QTest::newRow("no host at all") << QUrl("/calc") << anyHost;
    QTest::newRow("scheme plays no part") << QUrl("https://other.example:443/calc") << anyHost;
    QTest::newRow("path compared with case") << QUrl("vorn://UPPER.example/Calc") << upperPath;
    QTest::newRow("published path on its host only")
        << QUrl("vorn://other.example/Calc") << nothing;
    QTest::newRow("same host, other case of path") << QUrl("vorn://upper.example/calc") << anyHost;
    QTest::newRow("cleaned published path") << QUrl("vorn://any.example/http/status") << httpOnly;
    QTest::newRow("unknown path") << QUrl("vorn://example.org/nothing") << nothing;
    QTest::newRow("trailing segment") << QUrl("vorn://example.org/calc/x") << nothing;
}

void tst_RemoteObjectRepository::findsByHostFirstThenForAnyHost()
{
    QFETCH(QUrl, url);
    QFETCH(const IRegisteredRemoteObject*, expected);

    const RepositoryEntry entry = RemoteObjectRepository::find(repositoryOfTestObjects(), url);
    QCOMPARE(entry.registeredObject, expected);
    QCOMPARE(entry.kind, expected ? 1 : 0);
}

void tst_RemoteObjectRepository::findsOnlyKeysOfHostAndCleanedPath()
{
    const auto* object = registered("VornTestObjects::Calculator", QStringLiteral("*"));
    RemoteObjectRepository repository;
    repository.insert(QUrl("vorn://example.org/calc"), RepositoryEntry { 1, {}, object });
    repository.insert(QUrl("//example.org:4711/port"), RepositoryEntry { 1, {}, object });
    repository.insert(QUrl("/a/./b"), RepositoryEntry { 1, {}, object });

    QCOMPARE(RemoteObjectRepository::find(repository, QUrl("vorn://example.org/calc")).kind, 0);
    QCOMPARE(RemoteObjectRepository::find(repository, QUrl("vorn://example.org:4711/port")).kind,
             0);
    QCOMPARE(RemoteObjectRepository::find(repository, QUrl("vorn://example.org/a/./b")).kind, 0);

    repository.insert(keyFor(QStringLiteral("example.org"), QStringLiteral("/calc")),
                      RepositoryEntry { 1, {}, object });
    QCOMPARE(RemoteObjectRepository::find(repository, QUrl("vorn://example.org/calc")).kind, 1);
}

void tst_RemoteObjectRepository::returnsTheStoredEntryWhole()
{
    const auto* object = registered("VornTestObjects::HttpOnly", QStringLiteral("*"));
    const RepositoryEntry handler { 7, { 2, 3, 2 }, object };
    RemoteObjectRepository repository;
    repository.insert(keyFor(QString(), QStringLiteral("/http/status/status")), handler);

    QCOMPARE(RemoteObjectRepository::find(repository, QUrl("vorn://h/http/status/status")),
             handler);
}

QTEST_GUILESS_MAIN(tst_RemoteObjectRepository)
#include "tst_remoteobjectrepository.moc"
