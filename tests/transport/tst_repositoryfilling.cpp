/*
 * Checks how RemoteObjectRepositoryFiller turns a registration (meta-object, URL path and host
 * names) into repository entries, and what it logs on the way. Small QObject classes supply
 * differently tagged slots, Registration pairs them with a chosen path and host text, and fill()
 * hands the result to the filler. The tests then compare two pieces of shared state: the
 * repository member and the list behind capturedLines(), which a message handler installed in
 * initTestCase() fills. init() empties both before a test function or data row runs, so the
 * expected contents can be written out in full.
 */
#include "HttpBroker.h"
#include "IRegisteredRemoteObject.h"
#include "MethodTags.h"
#include "RemoteObjectRepository.h"
#include "RemoteObjectRepositoryFiller.h"
#include "RepositoryEntry.h"

#include <QDir>
#include <QLibrary>
#include <QMutex>
#include <QTest>
#include <QUrl>

using Vorn::Server::IRegisteredRemoteObject;
using Vorn::Server::RemoteObjectRepository;
using Vorn::Server::RemoteObjectRepositoryFiller;
using Vorn::Server::RepositoryEntry;

namespace {

// A Qt message handler is a plain function pointer and cannot carry state, so the list is reached
// through this function. The local static is built on first use, so it exists whenever the first
// message arrives.
QStringList& capturedLines()
{
    static QStringList lines;
    return lines;
}

// Stores a message as "level: text" instead of printing it, so that the tests can check severity
// and wording with one string comparison.
void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Indexed directly by QtMsgType, so the order must follow the enum's values. QtInfoMsg has the
    // value 4 although it ranks below a warning, which is why "info" stands last.
    static const char* const levels[] = { "debug", "warning", "critical", "fatal", "info" };
    capturedLines().append(QLatin1String(levels[type]) + QLatin1String(": ") + message);
}

// Builds the URL under which an entry is expected. Strict mode keeps Qt from silently correcting a
// mistyped expectation.
QUrl key(const QString& host, const QString& path)
{
    QUrl url;
    // Leaving the host unset keeps the authority out of the URL: key("", "/calc") reads /calc,
    // while key("b.example", "/calc") reads //b.example/calc. These are also the forms in the
    // expected log lines.
    if (!host.isEmpty())
        url.setHost(host, QUrl::StrictMode);
    url.setPath(path, QUrl::StrictMode);
    return url;
}

} // namespace

// Covers the tag combinations in one class: a remote slot, a handler with two HTTP methods, one
// with a single method, and one that repeats its method.
class Calc : public QObject
{
    Q_OBJECT

public slots:
    // Gets no URL of its own. Its presence is what makes the class itself available at the
    // registered path.
    REMOTE_SLOT void compute() { }
    HTTP_GET HTTP_POST void report(QSharedPointer<Vorn::Server::HttpBroker>) { }
    HTTP_POST void submit(QSharedPointer<Vorn::Server::HttpBroker>) { }
    // The repetition is kept and not merged: the expected entry lists the verb twice, as { 6, 6 }.
    HTTP_DELETE HTTP_DELETE void erase(QSharedPointer<Vorn::Server::HttpBroker>) { }
};

// Has no remote slot, so the registered path itself stays free and the class is found just below
// it, at /h/store for the path /h.
class HttpOnly : public QObject
{
    Q_OBJECT

public slots:
    HTTP_PUT void store(QSharedPointer<Vorn::Server::HttpBroker>) { }
};

// Its slot carries no tag, which leaves the filler nothing to publish and makes it refuse the
// class.
class Nothing : public QObject
{
    Q_OBJECT

public slots:
    void untagged() { }
};

// Registration whose three inputs a test can choose freely. Stored entries refer to it by address,
// so it must live as long as a test looks at the entries made from it.
class Registration : public IRegisteredRemoteObject
{
public:
    Registration(const QMetaObject* metaObject, const QString& urlPath, const QString& hostNames)
        : m_metaObject(metaObject)
        , m_urlPath(urlPath)
        , m_hostNames(hostNames)
    { }

    const QMetaObject* metaObject() const override { return m_metaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QObject* createInstance(const QSharedPointer<Vorn::ConnectionInformation>&) const override
    {
        // No test here creates an instance of a registered class, so null is enough.
        return nullptr;
    }

private:
    // Borrowed. The tests pass the staticMetaObject of a class, which lives as long as the
    // program.
    const QMetaObject* m_metaObject;
    // Kept as members because the accessors return references, which need a string that outlives
    // the call.
    QString m_urlPath;
    QString m_hostNames;
};

using Entries = QList<QPair<QUrl, RepositoryEntry>>;
// The alias is needed: written out, the type contains a comma, which the preprocessor would take
// as a separator between macro arguments. The declarations let both types serve as test data
// columns.
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(const Registration*)

class tst_RepositoryFilling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void publishesClassUnderCleanedPathAndHosts_data();
    void publishesClassUnderCleanedPathAndHosts();
    void refusesInvalidUrlPath_data();
    void refusesInvalidUrlPath();
    void refusesWholeClassForAnInvalidHostName_data();
    void refusesWholeClassForAnInvalidHostName();
    void refusesClassWithoutTaggedMethods();
    void refusesNullRegistration();
    void keepsFirstRegistrationOfAUrl();
    void fillsFromTheObjectLibrary();

private:
    void fill(const Registration& registration);

    // One object shared by the test functions; init() clears it, so no test may rely on entries
    // left by an earlier one.
    RemoteObjectRepository repository;
};

void tst_RepositoryFilling::initTestCase()
{
    // Stays installed for the rest of the run, so messages from Qt itself are captured too. An
    // unexpected one makes the comparisons of the whole list fail.
    qInstallMessageHandler(&captureMessage);
}

void tst_RepositoryFilling::init()
{
    // Qt Test calls init() before each data row as well, so the rows of a table do not see each
    // other's entries or messages.
    repository.clear();
    capturedLines().clear();
}

void tst_RepositoryFilling::fill(const Registration& registration)
{
    RemoteObjectRepositoryFiller::addRegisteredRemoteObjects(repository, &registration);
}

void tst_RepositoryFilling::publishesClassUnderCleanedPathAndHosts_data()
{
    // Static because the rows store pointers to these objects and the test function reads them
    // after this one has returned. In the path, "." is dropped, "x/.." cancels out and the
    // trailing slashes go, which leaves /calc.
    static const Registration calcAnyHost(&Calc::staticMetaObject, "/calc/./x/..//", "*");
    // The text is split at the comma and the names are put in lower case. Two hosts times four
    // URLs of Calc give eight entries.
    static const Registration calcNamedHosts(&Calc::staticMetaObject, "/calc",
                                             "Example.ORG,b.example");
    static const Registration httpOnly(&HttpOnly::staticMetaObject, "/h", "*");

    QTest::addColumn<const Registration*>("registration");
    QTest::addColumn<Entries>("expectedEntries");
    QTest::addColumn<QStringList>("expectedLines");

    // The verb list is filled just for kind 7, which marks a handler with more than one method
    // tag: GET and POST on report give 7 with { 2, 3 }. A single tag is stored as the kind itself,
    // so POST on submit gives 3 and an empty list.
    const auto entry = [](int kind, QVector<int> verbs, const Registration* registration) {
        return RepositoryEntry { kind, verbs, registration };
    };
    QTest::newRow("any host, path cleaned")
        << &calcAnyHost
        << Entries { { key("", "/calc"), entry(1, {}, &calcAnyHost) },
                     { key("", "/calc/report"), entry(7, { 2, 3 }, &calcAnyHost) },
                     { key("", "/calc/submit"), entry(3, {}, &calcAnyHost) },
                     { key("", "/calc/erase"), entry(7, { 6, 6 }, &calcAnyHost) } }
        << QStringList {
               "info: Added remote object Calc to repository. Remote object is available at "
               "/calc.",
               "info: Added http handler Calc to repository. Handler is available at "
               "/calc/report.",
               "info: Added http handler Calc to repository. Handler is available at "
               "/calc/submit.",
               "info: Added http handler Calc to repository. Handler is available at "
               "/calc/erase."
           };
    // Fixes the order of the messages too: the hosts follow the registration text, and within a
    // host the class comes first and its handlers follow in the order of their declaration.
    QTest::newRow("named hosts in lower case")
        << &calcNamedHosts
        << Entries { { key("example.org", "/calc"), entry(1, {}, &calcNamedHosts) },
                     { key("example.org", "/calc/report"), entry(7, { 2, 3 }, &calcNamedHosts) },
                     { key("example.org", "/calc/submit"), entry(3, {}, &calcNamedHosts) },
                     { key("example.org", "/calc/erase"), entry(7, { 6, 6 }, &calcNamedHosts) },
                     { key("b.example", "/calc"), entry(1, {}, &calcNamedHosts) },
                     { key("b.example", "/calc/report"), entry(7, { 2, 3 }, &calcNamedHosts) },
                     { key("b.example", "/calc/submit"), entry(3, {}, &calcNamedHosts) },
                     { key("b.example", "/calc/erase"), entry(7, { 6, 6 }, &calcNamedHosts) } }
        << QStringList {
               "info: Added remote object Calc to repository. Remote object is available at "
               "//example.org/calc.",
               "info: Added http handler Calc to repository. Handler is available at "
               "//example.org/calc/report.",
               "info: Added http handler Calc to repository. Handler is available at "
               "//example.org/calc/submit.",
               "info: Added http handler Calc to repository. Handler is available at "
               "//example.org/calc/erase.",
               "info: Added remote object Calc to repository. Remote object is available at "
               "//b.example/calc.",
               "info: Added http handler Calc to repository. Handler is available at "
               "//b.example/calc/report.",
               "info: Added http handler Calc to repository. Handler is available at "
               "//b.example/calc/submit.",
               "info: Added http handler Calc to repository. Handler is available at "
               "//b.example/calc/erase."
           };
    // PUT alone gives kind 4. The size check in the test function would notice an extra entry at
    // /h.
    QTest::newRow("only HTTP handlers: no remote-object entry")
        << &httpOnly << Entries { { key("", "/h/store"), entry(4, {}, &httpOnly) } }
        << QStringList { "info: Added http handler HttpOnly to repository. Handler is "
                         "available at /h/store." };
}

void tst_RepositoryFilling::publishesClassUnderCleanedPathAndHosts()
{
    QFETCH(const Registration*, registration);
    QFETCH(Entries, expectedEntries);
    QFETCH(QStringList, expectedLines);

    fill(*registration);

    // The expected URLs of a row are distinct, so equal sizes together with the lookups below
    // prove that there are no further entries.
    QCOMPARE(repository.size(), expectedEntries.size());
    for (const auto& expected : qAsConst(expectedEntries)) {
        QVERIFY2(repository.contains(expected.first), qPrintable(expected.first.toString()));
        const RepositoryEntry stored = repository.value(expected.first);
        QCOMPARE(stored.kind, expected.second.kind);
        QCOMPARE(stored.verbs, expected.second.verbs);
        // Compares addresses, so an equal copy of the registration would not pass.
        QCOMPARE(stored.registeredObject, expected.second.registeredObject);
    }
    // Comparing whole lists checks the order as well and rejects additional messages.
    QCOMPARE(capturedLines(), expectedLines);
}

void tst_RepositoryFilling::refusesInvalidUrlPath_data()
{
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<QString>("expectedLine");

    // The first placeholder takes the path as it was registered and the second the reason. For the
    // empty path two spaces remain between "path" and "is".
    const QString prefix
        = QStringLiteral("warning: Failed to add remote object of type Calc to repository. Url "
                         "path %1 is not a valid absolute url path. %2");
    QTest::newRow("relative") << "calc" << prefix.arg("calc", "Given url path is not absolute.");
    QTest::newRow("query") << "/calc?x=1"
                           << prefix.arg("/calc?x=1", "Absolute url path must not have a query.");
    QTest::newRow("fragment") << "/calc#top"
                              << prefix.arg("/calc#top",
                                            "Absolute url path must not have a fragment.");
    QTest::newRow("scheme") << "http:/calc"
                            << prefix.arg("http:/calc",
                                          "Absolute url path must not have a scheme.");
    // A percent sign must be followed by two hexadecimal digits, and "zz" is not a pair of them.
    QTest::newRow("invalid percent encoding")
        << "/calc%zz" << prefix.arg("/calc%zz", "Given url path is not a valid absolute path.");
    // An empty path is not absolute either; this row fixes that emptiness is the reason reported.
    QTest::newRow("empty") << "" << prefix.arg("", "Absolute url path must not be empty.");
}

void tst_RepositoryFilling::refusesInvalidUrlPath()
{
    QFETCH(QString, urlPath);
    QFETCH(QString, expectedLine);

    // A temporary is enough because a refused registration leaves no entry that could still point
    // to it. The host text is valid, so the path alone can cause the refusal.
    fill(Registration(&Calc::staticMetaObject, urlPath, "*"));

    QVERIFY(repository.isEmpty());
    QCOMPARE(capturedLines(), QStringList { expectedLine });
}

void tst_RepositoryFilling::refusesWholeClassForAnInvalidHostName_data()
{
    QTest::addColumn<QString>("hostNames");
    QTest::addColumn<QString>("offendingPart");
    // Parts are not trimmed: the space after the comma belongs to the second name and makes it
    // invalid.
    QTest::newRow("space after comma") << "a.example, b.example"
                                       << " b.example";
    QTest::newRow("empty part") << "a.example,,b.example"
                                << "";
    // Splitting an empty text gives one empty part, so it is refused and does not mean any host.
    QTest::newRow("empty text") << ""
                                << "";
    // The asterisk stands for any host when it is the whole text, not as one name in a list.
    QTest::newRow("asterisk among names") << "a.example,*"
                                          << "*";
}

void tst_RepositoryFilling::refusesWholeClassForAnInvalidHostName()
{
    QFETCH(QString, hostNames);
    QFETCH(QString, offendingPart);

    fill(Registration(&Calc::staticMetaObject, "/calc", hostNames));

    // In three of the rows a.example comes before the offending part. Publishing host by host
    // while still checking would leave its entries behind.
    QVERIFY2(repository.isEmpty(), "the valid host names must not be published either");
    QCOMPARE(capturedLines(),
             QStringList { QStringLiteral("critical: Failed to add remote object Calc to "
                                          "repository. Hostname %1 is not valid")
                               .arg(offendingPart) });
}

void tst_RepositoryFilling::refusesClassWithoutTaggedMethods()
{
    fill(Registration(&Nothing::staticMetaObject, "/nothing", "*"));

    QVERIFY(repository.isEmpty());
    // The word "Nothing" in the expected text is the name of the class.
    QCOMPARE(capturedLines(),
             QStringList { "warning: Failed to add remote object to repository. Nothing has no "
                           "valid remote signals, slots or HTTP handlers." });
}

void tst_RepositoryFilling::refusesNullRegistration()
{
    // Called directly because fill() takes a reference and so cannot pass null.
    RemoteObjectRepositoryFiller::addRegisteredRemoteObjects(repository, nullptr);

    QVERIFY(repository.isEmpty());
    QCOMPARE(capturedLines(),
             QStringList { "warning: Failed to add remote object to repository. Remote object "
                           "is null." });
}

// A URL belongs to whoever registered it first, and a clash costs the later registration just that
// URL. The second registration does not clash: HttpOnly has no remote slot, so it leaves
// /calc/report alone and adds /calc/report/store. The third clashes with the first on b.example.
void tst_RepositoryFilling::keepsFirstRegistrationOfAUrl()
{
    const Registration first(&Calc::staticMetaObject, "/calc", "Example.ORG,b.example");
    const Registration second(&HttpOnly::staticMetaObject, "/calc/report", "example.org");
    const Registration third(&Calc::staticMetaObject, "/calc", "b.example");
    fill(first);
    // Drops the messages of the first registration, so that what follows is checked against the
    // later two.
    capturedLines().clear();

    fill(second);
    fill(third);

    // The first and third registrations both describe Calc, so the address is what tells them
    // apart.
    QCOMPARE(repository.value(key("example.org", "/calc/report")).registeredObject, &first);
    QCOMPARE(repository.value(key("b.example", "/calc")).registeredObject, &first);
    QVERIFY(capturedLines().contains(
        "info: Added http handler HttpOnly to repository. Handler is available at "
        "//example.org/calc/report/store."));
    QVERIFY(capturedLines().contains(
        "warning: Failed to add remote object Calc to repository. Resource url "
        "//b.example/calc is already used by Calc."));
    QVERIFY(capturedLines().contains(
        "warning: Failed to add http handler Calc to repository. Resource url "
        "//b.example/calc/report is already used by Calc."));
}

// Runs the filler over registrations from a real library and checks rules that hold whatever
// classes it contains, instead of a fixed list of entries.
void tst_RepositoryFilling::fillsFromTheObjectLibrary()
{
    QLibrary library(QStringLiteral(VORN_TEST_OBJECTS_LIBRARY));
    // Must come before the list is read, since the registrations under test come with the library.
    // QLibrary does not unload in its destructor, so the stored pointers stay valid after this
    // function returns.
    QVERIFY2(library.load(), qPrintable(library.errorString()));

    for (const IRegisteredRemoteObject* registered : *getRegisteredRemoteObjects())
        RemoteObjectRepositoryFiller::addRegisteredRemoteObjects(repository, registered);

    const QList<QUrl> keys = repository.keys();
    QVERIFY(!keys.isEmpty());
    int remoteObjects = 0;
    for (const QUrl& url : keys) {
        const RepositoryEntry entry = repository.value(url);
        QVERIFY(entry.registeredObject);
        QVERIFY(entry.kind >= 1 && entry.kind <= 7);
        // Checks both directions: kind 7 needs verbs, and another kind must not have them.
        QCOMPARE(entry.verbs.isEmpty(), entry.kind != 7);
        if (entry.kind == RepositoryEntry::RemoteObjectKind)
            ++remoteObjects;
    }
    // Without this count, a library that yields nothing but HTTP handlers would pass.
    QVERIFY(remoteObjects > 0);
    // Shows that a refused class in the library does not keep the others from being published.
    QVERIFY(capturedLines().contains(
        "warning: Failed to add remote object to repository. VornTestObjects::Untagged has "
        "no valid remote signals, slots or HTTP handlers."));
}

// The Q_OBJECT classes are defined in this source file, so the generated moc code has to be
// included after them.
QTEST_MAIN(tst_RepositoryFilling)
#include "tst_repositoryfilling.moc"
