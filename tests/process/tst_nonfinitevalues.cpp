/*
 * Checks, against a running vorn-server, that NaN and infinities are refused by whichever side
 * would send them: in slot arguments, slot results, signals and constructor arguments.
 * initTestCase starts one server and sets up two remote objects and two signal connections, which
 * the rows of the data-driven test share. Each row provokes one refusal and then calls both
 * objects again. The last test stops the server to read its log, so it has to stay behind the
 * rows; Qt Test runs the slots in the order of their declaration.
 */
#include "ErrorInfo.h"
#include "IRemoteObjectConnection.h"
#include "IRemoteSlotResponse.h"
#include "RemoteObject.h"
#include "ServerProcessFixture.h"
#include "SlotAnswer.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

#include <signal.h>

using namespace ServerProcess;
using Vorn::Client::IRemoteObjectConnection;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Searched for in the server's log file, while the text below it is expected as a warning in the
// test process itself: each side logs the signal that it refuses to send.
const char* const refusedServerSignal
    = "Signal reading(double) was not forwarded to the peer. An argument is not a finite number.";
const char* const refusedClientSignal
    = "Signal measured(double) was not forwarded to the peer. An argument is not a finite number.";

// The type name stands beside the value, so that a failure shows a result that prints alike but
// has another type.
QString describe(const SlotAnswer& answer)
{
    if (!answer.answered)
        return QStringLiteral("no answer");
    if (!answer.succeeded)
        return QStringLiteral("failed: ") + answer.error.description();
    return QStringLiteral("answered %1 of type %2")
        .arg(answer.result.toString(), QString::fromLatin1(answer.result.typeName()));
}

} // namespace

// The remote signal's receiver and the local signal's emitter of the client.
class MeterPeer : public QObject
{
    Q_OBJECT

public:
    // Filled by onReading and never emptied by it; a row that compares the whole list has to clear
    // it first.
    QList<double> readings;

signals:
    void measured(double value);

public slots:
    void onReading(double value) { readings.append(value); }
};

// A real client on one connection to a real server that holds two remote objects: the meter,
// whose slots and signals are made to carry values that are not finite, and a counter beside it.
// Each side refuses what it would send; the connection and both objects go on.
class tst_NonFiniteValues : public QObject, private Scene
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void refusesValueThatIsNotFiniteAndKeepsTheConnection_data();
    void refusesValueThatIsNotFiniteAndKeepsTheConnection();
    void serverLogsOneWarningNamingTheRefusedSignal();

private:
    QUrl url(const char* path) const;

    std::unique_ptr<RemoteObject> m_meter;
    std::unique_ptr<RemoteObject> m_counter;
    // These two spies live as long as the test case. Each row requires them to be empty, so an
    // error that an object reports in one row also fails the rows after it.
    std::unique_ptr<QSignalSpy> m_meterErrors;
    std::unique_ptr<QSignalSpy> m_counterErrors;
    MeterPeer m_peer;
    QSharedPointer<IRemoteObjectConnection> m_remoteSignal;
    QSharedPointer<IRemoteObjectConnection> m_localSignal;
    // The number the server's counter returned last. It lives across the rows, as the counter
    // does: the first row expects 1 from next, the second 2, and so on.
    int m_count = 0;
};

void tst_NonFiniteValues::initTestCase()
{
    QVERIFY(setUpScene());
    // The server reads its library from the configuration, so this has to be set before the start.
    m_configuration.remoteObjectsLib = QStringLiteral(VORN_NON_FINITE_OBJECTS_LIBRARY);
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    // Both share the thread's one connection to the server.
    m_meter = std::make_unique<RemoteObject>("VornNonFiniteObjects::Meter", url("/meter"));
    m_counter = std::make_unique<RemoteObject>("VornNonFiniteObjects::Counter", url("/counter"));
    // The spies are attached before the wait below runs the event loop, so that no signal
    // delivered from the loop is missed.
    m_meterErrors = std::make_unique<QSignalSpy>(m_meter.get(), &RemoteObject::error);
    m_counterErrors = std::make_unique<QSignalSpy>(m_counter.get(), &RemoteObject::error);
    QSignalSpy meterConnected(m_meter.get(), &RemoteObject::connected);
    QSignalSpy counterConnected(m_counter.get(), &RemoteObject::connected);
    QTRY_VERIFY_WITH_TIMEOUT(!meterConnected.isEmpty() && !counterConnected.isEmpty(), 10000);

    m_remoteSignal = RemoteObject::connect(m_meter.get(), SIGNAL(reading(double)), &m_peer,
                                           SLOT(onReading(double)));
    m_localSignal = RemoteObject::connect(&m_peer, SIGNAL(measured(double)), m_meter.get(),
                                          SLOT(record(double)));
    // A row that emitted before both connections are established could lose its signal, so the
    // set-up ends only when each has reported connected.
    QSignalSpy remoteSignalConnected(m_remoteSignal.data(), &IRemoteObjectConnection::connected);
    QSignalSpy localSignalConnected(m_localSignal.data(), &IRemoteObjectConnection::connected);
    QTRY_VERIFY_WITH_TIMEOUT(!remoteSignalConnected.isEmpty() && !localSignalConnected.isEmpty(),
                             10000);
}

void tst_NonFiniteValues::cleanupTestCase()
{
    // The connections are released before the remote objects that they join, and everything on the
    // client's side before the scene is torn down.
    m_remoteSignal.reset();
    m_localSignal.reset();
    m_meter.reset();
    m_counter.reset();
    tearDownScene();
}

QUrl tst_NonFiniteValues::url(const char* path) const
{
    // The path brings its own slash: port 5000 and /meter end in :5000/meter.
    return QUrl(QStringLiteral("vorn://127.0.0.1:%1%2")
                    .arg(QString::number(m_configuration.port), QLatin1String(path)));
}

void tst_NonFiniteValues::refusesValueThatIsNotFiniteAndKeepsTheConnection_data()
{
    QTest::addColumn<QString>("refused");

    QTest::newRow("NaN argument") << QStringLiteral("argument");
    QTest::newRow("infinite result") << QStringLiteral("result");
    // The argument here is the largest finite double, which may be sent; doubling it on the server
    // overflows to infinity, so the refusal has to come from the result.
    QTest::newRow("finite argument doubled to infinity") << QStringLiteral("doubled result");
    QTest::newRow("NaN in a signal of the server") << QStringLiteral("server signal");
    QTest::newRow("minus infinity in a signal of the client") << QStringLiteral("client signal");
    QTest::newRow("NaN constructor argument") << QStringLiteral("constructor argument");
}

void tst_NonFiniteValues::refusesValueThatIsNotFiniteAndKeepsTheConnection()
{
    QFETCH(QString, refused);

    const Vorn::ErrorInfo nonFinite = Vorn::makeErrorInfo(Vorn::NonFiniteValueError);
    // The suffix test takes in both "result" and "doubled result". The three calls differ only in
    // where the value arises: NaN in the argument, 1.0 / 0.0 in the result, or a finite argument
    // whose double overflows. Each has to end in the same error, as an answer and not as a
    // timeout.
    if (refused == QLatin1String("argument") || refused.endsWith(QLatin1String("result"))) {
        const SlotAnswer answer = awaitAnswer(
            refused == QLatin1String("argument") ? m_meter->callRemoteSlot("twice", notANumber)
                : refused == QLatin1String("result")
                ? m_meter->callRemoteSlot("divide", 1.0, 0.0)
                : m_meter->callRemoteSlot("twice", std::numeric_limits<double>::max()));
        QVERIFY2(answer.answered && !answer.succeeded && answer.error == nonFinite,
                 qPrintable(describe(answer)));
    } else if (refused == QLatin1String("server signal")) {
        m_peer.readings.clear();
        // 0.0 / 0.0 is NaN. The slot itself still succeeds, because only the forwarding of its
        // signal is refused; the client learns nothing of it, and the server's log has the only
        // trace.
        const SlotAnswer refusedEmission
            = awaitAnswer(m_meter->callRemoteSlot("emitQuotient", 0.0, 0.0));
        QVERIFY2(refusedEmission.succeeded, qPrintable(describe(refusedEmission)));
        const SlotAnswer emission = awaitAnswer(m_meter->callRemoteSlot("emitQuotient", 3.0, 2.0));
        QVERIFY2(emission.succeeded, qPrintable(describe(emission)));
        // The emission that followed the refused one arrives, and it alone.
        QTRY_COMPARE(m_peer.readings, QList<double> { 1.5 });
    } else if (refused == QLatin1String("constructor argument")) {
        // An announced message that does not appear fails the test, so this line both silences and
        // requires it. It has to come before the constructor, which may log at once.
        QTest::ignoreMessage(
            QtCriticalMsg,
            "Failed to create remote object. Given constructor argument cannot be sent.");
        // It names the same class and path as m_counter, which must not be disturbed: the call of
        // next below still has to return the following number.
        RemoteObject refusedObject("VornNonFiniteObjects::Counter", url("/counter"),
                                   QVariant(notANumber));
        QSignalSpy errors(&refusedObject, &RemoteObject::error);
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 10000);
        QCOMPARE(errors.constFirst().constFirst().value<Vorn::ErrorInfo>(), nonFinite);
    } else {
        QTest::ignoreMessage(QtWarningMsg, refusedClientSignal);
        // The refused value is emitted first and a finite one after it. lastRecorded then has to
        // return 2.5, which shows that the signal connection still forwards after a refusal.
        emit m_peer.measured(-infinity);
        emit m_peer.measured(2.5);
        const SlotAnswer recorded = awaitAnswer(m_meter->callRemoteSlot("lastRecorded"));
        QVERIFY2(recorded.succeeded && recorded.result == QVariant(2.5),
                 qPrintable(describe(recorded)));
    }

    // The connection and both of its remote objects go on.
    const SlotAnswer next = awaitAnswer(m_counter->callRemoteSlot("next"));
    // The increment is reached only if the call succeeded, so a failed call leaves m_count where
    // it was.
    QVERIFY2(next.succeeded && next.result == QVariant(++m_count),
             qPrintable(QStringLiteral("counter: ") + describe(next)));
    const SlotAnswer twice = awaitAnswer(m_meter->callRemoteSlot("twice", 2.0));
    QVERIFY2(twice.succeeded && twice.result == QVariant(4.0),
             qPrintable(QStringLiteral("meter: ") + describe(twice)));
    // A refused value is reported by the answer to its call, by the log or by the object under
    // construction, but not through the error signal of these two long-lived objects.
    QVERIFY2(m_meterErrors->isEmpty() && m_counterErrors->isEmpty(),
             "a remote object reported an error");
}

// The server writes its log file when it stops.
void tst_NonFiniteValues::serverLogsOneWarningNamingTheRefusedSignal()
{
    // The server has run through all rows, and one of them made it refuse a signal once. The log
    // must therefore hold exactly one such warning; the finite emission after it adds none.
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY2(m_server->waitForFinished(20000), "vorn-server did not stop.");
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    QVERIFY2(logged.filter(QLatin1String(refusedServerSignal)).size() == 1,
             qPrintable(logged.join(QLatin1Char('\n'))));
    QVERIFY2(logged.filter(QStringLiteral("Message integrity check failed.")).isEmpty(),
             qPrintable(logged.join(QLatin1Char('\n'))));
}

// The guiless main creates a QCoreApplication, so the test needs no display but still has the
// event loop on which the spies and waits depend.
QTEST_GUILESS_MAIN(tst_NonFiniteValues)
#include "tst_nonfinitevalues.moc"
