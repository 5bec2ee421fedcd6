/*
 * Starts the real server program with a library of test objects, connects a client to it over the
 * loopback address, and checks that slot results arrive with the right value and the right type.
 * initTestCase writes the configuration and waits for the server to listen, and the tests then
 * share that one process, each making its own remote object. Qt Test runs the tests in the order
 * they are declared, and the log test must stay last because it stops the server the others need.
 */
#include "ErrorInfo.h"
#include "IRemoteSlotResponse.h"
#include "ListeningProcess.h"
#include "RemoteObject.h"
#include "ServerProcessFixture.h"
#include "SlotAnswer.h"
#include "VornServerTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <signal.h>

using namespace ServerProcess;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

const char* const className = "VornTestObjects::KeywordReturnTypes";

// Names the type beside the value, since a mismatch may lie in the type alone, such as 42 of type
// int against 42 of type qlonglong.
QString describe(const QVariant& value)
{
    return QStringLiteral("%1 of type %2")
        .arg(value.toString(), QString::fromLatin1(value.typeName()));
}

} // namespace

// Slots declared with keyword return types (REMOTE_SLOT int add(int, int), REMOTE_SLOT unsigned
// count(), ...) in an object library that the real program loads, called by a real client.
class tst_KeywordReturnTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void answersEachSlotWithValueOfItsDeclaredType_data();
    void answersEachSlotWithValueOfItsDeclaredType();
    void publishesClassWhoseOnlySlotHasKeywordReturnType();
    void slotWithUnknownWordInFrontOfItsTypeIsNotRemote();
    void logsTheClassAndItsHandlerAsPublished();

private:
    QUrl url(const char* path = "/keywords") const;
    bool connectRemoteObject(RemoteObject& remoteObject);

    QTemporaryDir m_directory;
    // Stays null when initTestCase fails before the process is made, which cleanupTestCase has to
    // allow for.
    std::unique_ptr<QProcess> m_server;
    Configuration m_configuration;
};

void tst_KeywordReturnTypes::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_configuration.port = freePort();
    QVERIFY(m_configuration.port != 0);
    m_configuration.logFile = m_directory.filePath(QStringLiteral("server.log"));
    m_configuration.remoteObjectsLib = QStringLiteral(VORN_TEST_OBJECTS_LIBRARY);
    const QString configPath = m_directory.filePath(QStringLiteral("server.conf"));
    QVERIFY(writeFile(configPath, configurationText(m_configuration)));

    m_server = std::make_unique<QProcess>();
    // The server's standard output goes straight to the test's own, while its standard error can
    // still be read through m_server.
    m_server->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_server->start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), configPath });
    QVERIFY2(waitUntilListening(*m_server, m_configuration.port), "vorn-server does not listen.");
}

void tst_KeywordReturnTypes::cleanupTestCase()
{
    // After a full run the log test has already stopped the server. This catches the runs where
    // that test failed or was not selected, so that no server outlives the test.
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        m_server->waitForFinished(10000);
    }
}

QUrl tst_KeywordReturnTypes::url(const char* path) const
{
    return QUrl(QStringLiteral("vorn://127.0.0.1:%1%2")
                    .arg(QString::number(m_configuration.port), QLatin1String(path)));
}

// Waits up to 10 seconds for either signal, so a refused connection fails at once. Call it right
// after building the object: the spies miss a signal emitted before they exist, and the wait would
// then run out.
bool tst_KeywordReturnTypes::connectRemoteObject(RemoteObject& remoteObject)
{
    QSignalSpy connected(&remoteObject, &RemoteObject::connected);
    QSignalSpy failed(&remoteObject, &RemoteObject::error);
    return QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 10000)
        && failed.isEmpty();
}

void tst_KeywordReturnTypes::answersEachSlotWithValueOfItsDeclaredType_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("int") << QByteArray("add") << QVariantList { 2, 40 } << QVariant(int(42));
    // The value is above 2147483647, the largest int. Passed through a signed 32-bit type it would
    // come back as -294967296.
    QTest::newRow("unsigned") << QByteArray("count") << QVariantList()
                              << QVariant(unsigned(4000000000u));
    QTest::newRow("double") << QByteArray("ratio") << QVariantList { 7, 2 } << QVariant(3.5);
    // This is 1099511627777; cut to 32 bits it would be 1.
    QTest::newRow("long long") << QByteArray("big") << QVariantList()
                               << QVariant(qlonglong((1LL << 40) + 1));
    QTest::newRow("int, const method")
        << QByteArray("value") << QVariantList() << QVariant(int(-7));
    // QVariant has no constructor for unsigned long, so fromValue is needed to keep that exact
    // type. The value is also too large for a signed 64-bit integer.
    QTest::newRow("unsigned long")
        << QByteArray("largeUnsigned") << QVariantList()
        << QVariant::fromValue(static_cast<unsigned long>(18000000000000000000ul));
    QTest::newRow("unsigned int") << QByteArray("unsignedInt") << QVariantList()
                                  << QVariant(unsigned(4000000001u));
    QTest::newRow("unknown word before the tag")
        << QByteArray("unknownWordBeforeTag") << QVariantList() << QVariant(int(2));
    // A void slot is expected to answer with an invalid QVariant, whose type id equals that of the
    // default-made one here.
    QTest::newRow("void") << QByteArray("setValue") << QVariantList { 5 } << QVariant();
}

void tst_KeywordReturnTypes::answersEachSlotWithValueOfItsDeclaredType()
{
    QFETCH(QByteArray, slot);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariant, expected);

    RemoteObject remoteObject(className, url());
    QVERIFY2(connectRemoteObject(remoteObject), "The remote object could not be instantiated.");

    // The row supplies the arguments as a list, so the call goes through the form that takes a
    // vector instead of separate arguments.
    const SlotAnswer answer
        = awaitAnswer(remoteObject.callRemoteSlotInternal(slot.constData(), arguments.toVector()));
    QVERIFY2(answer.answered, "The slot call was not answered.");
    QVERIFY2(
        answer.succeeded,
        qPrintable(QStringLiteral("The slot call failed: %1").arg(answer.error.description())));
    // The types are compared on their own because QVariant's equality converts between numeric
    // types: an int 42 equals a qlonglong 42.
    QVERIFY2(answer.result.userType() == expected.userType() && answer.result == expected,
             qPrintable(QStringLiteral("Answered %1, expected %2")
                            .arg(describe(answer.result), describe(expected))));
}

void tst_KeywordReturnTypes::publishesClassWhoseOnlySlotHasKeywordReturnType()
{
    RemoteObject remoteObject("VornTestObjects::KeywordSlotOnly", url("/keyword-slot"));
    QVERIFY2(connectRemoteObject(remoteObject), "The remote object could not be instantiated.");

    const SlotAnswer answer = awaitAnswer(remoteObject.callRemoteSlot("square", 6));
    QVERIFY2(answer.succeeded, qPrintable(answer.error.description()));
    QCOMPARE(answer.result.userType(), int(QMetaType::Int));
    QCOMPARE(answer.result.toInt(), 36);
}

void tst_KeywordReturnTypes::slotWithUnknownWordInFrontOfItsTypeIsNotRemote()
{
    // A failed call ends the connection on the server: this remote object keeps its own.
    RemoteObject remoteObject(className, url(), QVariant(),
                              QSslConfiguration::defaultConfiguration(), QNetworkProxy(), true);
    QVERIFY2(connectRemoteObject(remoteObject), "The remote object could not be instantiated.");

    // The counterpart is the unknownWordBeforeTag row, which does get an answer: there the unknown
    // word stands before the tag, here in front of the return type.
    const SlotAnswer answer = awaitAnswer(remoteObject.callRemoteSlot("unknownWord"));
    QVERIFY2(answer.answered, "The slot call was not answered.");
    QVERIFY2(!answer.succeeded, qPrintable(describe(answer.result)));
    // Comparing with this one error tells a slot that was not published from a call that failed
    // for another reason.
    QVERIFY2(answer.error == Vorn::makeErrorInfo(Vorn::RemoteSlotNotFoundError),
             qPrintable(answer.error.description()));
}

// The server writes its log file when it stops.
void tst_KeywordReturnTypes::logsTheClassAndItsHandlerAsPublished()
{
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY2(m_server->waitForFinished(20000), "vorn-server did not stop.");
    // An exit code of 0 shows that the server handled the signal and ended by itself instead of
    // being killed by it.
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    const QStringList expected {
        "Added remote object VornTestObjects::KeywordReturnTypes to repository. Remote object is "
        "available at /keywords.",
        "Added http handler VornTestObjects::KeywordReturnTypes to repository. Handler is "
        "available at /keywords/report.",
        "Added remote object VornTestObjects::KeywordSlotOnly to repository. Remote object is "
        "available at /keyword-slot.",
        "Started all server workers.",
    };
    VERIFY_LOGGED_IN_ORDER(expected, logged);
    // Keeps the messages that contain both texts; one left over fails the test. The shortened name
    // matches KeywordReturnTypes as well as KeywordSlotOnly.
    QVERIFY2(logged.filter(QStringLiteral("has no valid remote signals"))
                 .filter(QStringLiteral("VornTestObjects::Keyword"))
                 .isEmpty(),
             qPrintable(logged.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_KeywordReturnTypes)
#include "tst_keywordreturntypes.moc"
