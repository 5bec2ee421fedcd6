/*
 * Checks the process-wide list of registered remote objects and the vtable layout of the two
 * interfaces behind it. Small stand-alone implementations are registered, read back through
 * getRegisteredRemoteObjects() and asked to create instances. The tests share that one list and
 * leave their entries in it, so the check for an empty list has to run first; Qt Test calls the
 * slots in declaration order. Later tests look at the last entry or at what was added after a size
 * taken beforehand. The slot checks are table-driven and independent of the list.
 */
#include "ConnectionInformation.h"
#include "IRegisteredRemoteObject.h"
#include "TestConnectionInformation.h"

#include <QObject>
#include <QTest>
#include <QThread>

#include <cstring>
#include <memory>
#include <vector>

using Vorn::ConnectionInformation;
using Vorn::Server::IRegisteredRemoteObject;

namespace {

class PublishedObject : public QObject
{
    Q_OBJECT

public:
    // In the initialiser the outer name is the member and the inner one is the parameter, so the
    // shared name is resolved correctly.
    explicit PublishedObject(const QVariant& argument)
        : argument(argument)
    { }

    QVariant argument;
};

// Leaves description() to the interface, so the test that calls it sees the inherited default.
class RegisteredPublishedObject : public IRegisteredRemoteObject
{
public:
    RegisteredPublishedObject(const QString& urlPath, const QString& hostNames)
        : m_urlPath(urlPath)
        , m_hostNames(hostNames)
    { }

    const QMetaObject* metaObject() const override { return &PublishedObject::staticMetaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    // The instance has no parent, so whoever calls this owns it and must delete it.
    QObject* createInstance(
        const QSharedPointer<ConnectionInformation>& connectionInformation) const override
    {
        return new PublishedObject(connectionInformation->argument());
    }

private:
    // Stored as members because the accessors return references, which must stay valid after the
    // call.
    QString m_urlPath;
    QString m_hostNames;
};

// The vtable index of a virtual member function under the Itanium C++ ABI, where a pointer to a
// virtual member holds one plus the byte offset of its slot.
template<typename MemberFunction> qptrdiff vtableSlot(MemberFunction memberFunction)
{
    // Mirrors the two words of a member pointer. The adjustment plays no part in the result, but
    // without it the sizes would differ and the static_assert would stop the build.
    struct Representation
    {
        qptrdiff pointer;
        qptrdiff adjustment;
    } representation;
    static_assert(sizeof(memberFunction) == sizeof(representation));
    // The language has no cast from a member pointer to an integer, so the bytes are copied
    // instead.
    std::memcpy(&representation, &memberFunction, sizeof(representation));
    // With 8-byte pointers, the seventh slot lies at byte 48 and is held as 49, giving (49 - 1) /
    // 8 = 6. The argument must name a virtual member: for any other the word is a function address
    // and the result means nothing.
    return (representation.pointer - 1) / qptrdiff(sizeof(void*));
}

} // namespace

class tst_Registration : public QObject
{
    Q_OBJECT

private slots:
    // Must stay the first slot, since the tests after it add entries that remain in the list.
    void listIsEmptyBeforeAnyRegistration();
    void listKeepsRegistrationOrderWithRepeatsAndNull();
    void registeredObjectCreatesInstancesWithItsConnectionInformation();
    void concurrentRegistrationsAreAllKept();
    void interfacesKeepTheirVirtualSlots_data();
    void interfacesKeepTheirVirtualSlots();
};

void tst_Registration::listIsEmptyBeforeAnyRegistration()
{
    const QList<const IRegisteredRemoteObject*>* list = getRegisteredRemoteObjects();
    QVERIFY(list);
    QVERIFY2(list->isEmpty(), qPrintable(QStringLiteral("%1 entries").arg(list->size())));
    // A second call must return the same pointer, not a fresh copy of the list.
    QCOMPARE(getRegisteredRemoteObjects(), list);
}

void tst_Registration::listKeepsRegistrationOrderWithRepeatsAndNull()
{
    // Static, because the list holds plain pointers that stay in it after this function returns.
    static const RegisteredPublishedObject first(QStringLiteral("/first"), QStringLiteral("*"));
    static const RegisteredPublishedObject second(QStringLiteral("/second"),
                                                  QStringLiteral("a.example,b.example"));
    // Entries from earlier tests are skipped by position, so the comparison does not depend on how
    // many there are.
    const int before = getRegisteredRemoteObjects()->size();

    registerRemoteObject(&first);
    registerRemoteObject(&second);
    registerRemoteObject(&first);
    // A null pointer is kept as an entry of its own, so code walking the list has to expect one.
    registerRemoteObject(nullptr);

    const QList<const IRegisteredRemoteObject*> added = getRegisteredRemoteObjects()->mid(before);
    const QList<const IRegisteredRemoteObject*> expected { &first, &second, &first, nullptr };
    QCOMPARE(added, expected);
}

void tst_Registration::registeredObjectCreatesInstancesWithItsConnectionInformation()
{
    static const RegisteredPublishedObject published(QStringLiteral("/published"),
                                                     QStringLiteral("*"));
    registerRemoteObject(&published);

    // The last entry is the object just registered, as no other thread is registering at this
    // point.
    const IRegisteredRemoteObject* registered = getRegisteredRemoteObjects()->last();
    QCOMPARE(registered->metaObject(), &PublishedObject::staticMetaObject);
    QCOMPARE(registered->urlPath(), QStringLiteral("/published"));
    QCOMPARE(registered->hostNames(), QStringLiteral("*"));
    // isNull() is stricter than isEmpty(): a default that returned an empty but non-null string
    // would fail here.
    QVERIFY(registered->description().isNull());

    const QSharedPointer<ConnectionInformation> information(
        new TestSupport::TestConnectionInformation(QVariant(42)));
    // Takes ownership at once, so the instance is also freed when a check below returns early.
    std::unique_ptr<QObject> instance(registered->createInstance(information));
    auto* object = qobject_cast<PublishedObject*>(instance.get());
    QVERIFY2(object, "createInstance did not make the published class");
    QCOMPARE(object->argument, QVariant(42));
}

// Four threads append 2000 entries each, so the list must grow by exactly 8000. An append without
// locking could lose entries or damage the list.
void tst_Registration::concurrentRegistrationsAreAllKept()
{
    static const RegisteredPublishedObject published(QStringLiteral("/concurrent"),
                                                     QStringLiteral("*"));
    constexpr int threadCount = 4;
    constexpr int registrationsPerThread = 2000;
    const int before = getRegisteredRemoteObjects()->size();

    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadCount; ++i) {
        // The lambda needs no captures: the object is static and the count is a compile-time
        // constant.
        threads.emplace_back(QThread::create([] {
            for (int j = 0; j < registrationsPerThread; ++j)
                registerRemoteObject(&published);
        }));
        threads.back()->start();
    }
    // Joining every thread before the list is read matters, because the reads below take no lock.
    for (const auto& thread : threads)
        QVERIFY(thread->wait());

    const QList<const IRegisteredRemoteObject*>* list = getRegisteredRemoteObjects();
    QCOMPARE(list->size() - before, threadCount * registrationsPerThread);
    // The size alone would miss a slot that holds a wrong pointer, so the new entries are also
    // counted by value.
    QCOMPARE(list->mid(before).count(&published), threadCount * registrationsPerThread);
}

// Object libraries built against one SDK call through these slots of another, so a reordering
// would call the wrong function.
void tst_Registration::interfacesKeepTheirVirtualSlots_data()
{
    // The column types must match those named in QFETCH, which looks the values up by name and
    // type.
    QTest::addColumn<qptrdiff>("slot");
    QTest::addColumn<qptrdiff>("expected");

    // Slots 0 and 1 hold the destructor.
    QTest::newRow("metaObject") << vtableSlot(&IRegisteredRemoteObject::metaObject) << qptrdiff(2);
    QTest::newRow("urlPath") << vtableSlot(&IRegisteredRemoteObject::urlPath) << qptrdiff(3);
    QTest::newRow("hostNames") << vtableSlot(&IRegisteredRemoteObject::hostNames) << qptrdiff(4);
    QTest::newRow("description") << vtableSlot(&IRegisteredRemoteObject::description)
                                 << qptrdiff(5);
    QTest::newRow("createInstance")
        << vtableSlot(&IRegisteredRemoteObject::createInstance) << qptrdiff(6);

    // Counting starts again at 2, as this is a separate class with its own vtable and its own two
    // destructor slots.
    QTest::newRow("argument") << vtableSlot(&ConnectionInformation::argument) << qptrdiff(2);
    QTest::newRow("abort") << vtableSlot(&ConnectionInformation::abort) << qptrdiff(3);
    QTest::newRow("proxyProtocolEnabled")
        << vtableSlot(&ConnectionInformation::proxyProtocolEnabled) << qptrdiff(4);
    QTest::newRow("localIp") << vtableSlot(&ConnectionInformation::localIp) << qptrdiff(5);
    QTest::newRow("localPort") << vtableSlot(&ConnectionInformation::localPort) << qptrdiff(6);
    QTest::newRow("peerIp") << vtableSlot(&ConnectionInformation::peerIp) << qptrdiff(7);
    QTest::newRow("peerPort") << vtableSlot(&ConnectionInformation::peerPort) << qptrdiff(8);
    QTest::newRow("proxyIp") << vtableSlot(&ConnectionInformation::proxyIp) << qptrdiff(9);
    QTest::newRow("proxyPort") << vtableSlot(&ConnectionInformation::proxyPort) << qptrdiff(10);
    QTest::newRow("proxiedIp") << vtableSlot(&ConnectionInformation::proxiedIp) << qptrdiff(11);
    QTest::newRow("proxiedPort") << vtableSlot(&ConnectionInformation::proxiedPort) << qptrdiff(12);
    QTest::newRow("isEncrypted") << vtableSlot(&ConnectionInformation::isEncrypted) << qptrdiff(13);
    QTest::newRow("sslConfiguration")
        << vtableSlot(&ConnectionInformation::sslConfiguration) << qptrdiff(14);
    QTest::newRow("sessionCipher")
        << vtableSlot(&ConnectionInformation::sessionCipher) << qptrdiff(15);
    QTest::newRow("sessionProtocol")
        << vtableSlot(&ConnectionInformation::sessionProtocol) << qptrdiff(16);
    QTest::newRow("localCertificate")
        << vtableSlot(&ConnectionInformation::localCertificate) << qptrdiff(17);
    QTest::newRow("localCertificateChain")
        << vtableSlot(&ConnectionInformation::localCertificateChain) << qptrdiff(18);
    QTest::newRow("peerCertificate")
        << vtableSlot(&ConnectionInformation::peerCertificate) << qptrdiff(19);
    QTest::newRow("peerCertificateChain")
        << vtableSlot(&ConnectionInformation::peerCertificateChain) << qptrdiff(20);
}

void tst_Registration::interfacesKeepTheirVirtualSlots()
{
    QFETCH(qptrdiff, slot);
    QFETCH(qptrdiff, expected);
    QCOMPARE(slot, expected);
}

// Runs the tests under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_Registration)

#include "tst_registration.moc"
