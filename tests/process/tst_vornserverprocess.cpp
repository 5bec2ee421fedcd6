/*
 * Runs vorn-server as a foreground child process and checks it while it serves and when it ends. A
 * test typically starts it with startInForeground(), waits until the port accepts connections,
 * acts on it through a client object or a signal, waits for the exit and reads the log. The wait
 * for the port comes first because a signal sent earlier could meet a server that is not yet up.
 * The refusal test launches the executable itself, as that server is not meant to listen, and
 * takes the message from standard error.
 */
#include "RemoteObject.h"
#include "ServerProcessFixture.h"
#include "VornServerTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>

using namespace ServerProcess;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

// Runs the event loop until the response reports success or failure or ten seconds have passed,
// then returns the first argument of the first responded signal. A QSignalSpy records only what is
// emitted after its construction, so the response must be handed over before the event loop runs
// again.
QVariant awaitResponse(const QSharedPointer<IRemoteSlotResponse>& response)
{
    QSignalSpy responded(response.data(), &IRemoteSlotResponse::responded);
    QSignalSpy failed(response.data(), &IRemoteSlotResponse::failed);
    (void)QTest::qWaitFor([&] { return !responded.isEmpty() || !failed.isEmpty(); }, 10000);
    // An invalid value, which no expected result equals, stands for a failure or no answer.
    return responded.isEmpty() ? QVariant() : responded.constFirst().constFirst();
}

} // namespace

// Keeps the values in the order they arrive, so a test can see both missing and surplus signals.
class ValueReceiver : public QObject
{
    Q_OBJECT

public slots:
    void onValueChanged(qint32 value) { values.append(value); }

public:
    QList<qint32> values;
};

class tst_VornServerProcess : public QObject, public Scene
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void servesAClientAndStopsInOrderOnSignal_data();
    void servesAClientAndStopsInOrderOnSignal();
    void ignoresOtherSignalsAndStopsOnSigterm();
    void goesOnWithoutAnObjectLibraryThatFailsToLoad();
    void logLinesReachTheFileWhileTheServerRunsAndSurviveAKill();
    void refusesAnInvalidConfigurationAtStart_data();
    void refusesAnInvalidConfigurationAtStart();
    void startsWithCaCertificateAndDhParametersInDerForm();

private:
    // A certificate and key in PEM, the certificate in DER, Diffie-Hellman parameters in PEM
    // and DER, all in the test's folder.
    bool generateTlsFiles();
    // The lines with @DIR@ replaced by the test's folder.
    QStringList withTlsFiles(QStringList lines) const;
};

void tst_VornServerProcess::init()
{
    // On failure Qt Test does not run the test function, which would otherwise use an incomplete
    // scene.
    QVERIFY(setUpScene());
}

void tst_VornServerProcess::cleanup()
{
    // Reached after a failed check too, at which point a started server may still be running.
    tearDownScene();
}

void tst_VornServerProcess::servesAClientAndStopsInOrderOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    // The name as the log writes it, since the test compares the text of the log line.
    QTest::addColumn<QString>("signalName");

    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
}

// Follows one Calculator that starts at 40: add returns 2 + 3 without touching the value, value
// reads 40, and accumulate with 2 makes it 42. The row's signal then stops the server.
void tst_VornServerProcess::servesAClientAndStopsInOrderOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, signalName);

    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    {
        // The block ends the life of the client objects before the signal is sent to the server.
        const QUrl url(QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(m_configuration.port));
        RemoteObject calculator("Calculator", url, QVariant::fromValue(qint32(40)));
        QSignalSpy connected(&calculator, &RemoteObject::connected);
        QSignalSpy failed(&calculator, &RemoteObject::error);
        // Waiting for either outcome lets an error fail the test at once instead of after ten
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty() || !failed.isEmpty(), 10000);
        QVERIFY2(failed.isEmpty(), "The remote object could not be instantiated.");

        QCOMPARE(awaitResponse(calculator.callRemoteSlot("add", qint32(2), qint32(3))),
                 QVariant::fromValue(qint32(5)));
        QCOMPARE(awaitResponse(calculator.callRemoteSlot("value")),
                 QVariant::fromValue(qint32(40)));

        ValueReceiver receiver;
        // SIGNAL() and SLOT() pass the names as text, so the slot is spelled with qint32 exactly
        // as ValueReceiver declares it.
        const auto connection = RemoteObject::connect(&calculator, SIGNAL(valueChanged(int)),
                                                      &receiver, SLOT(onValueChanged(qint32)));
        QVERIFY(connection);
        QSignalSpy signalConnected(connection.data(),
                                   &Vorn::Client::IRemoteObjectConnection::connected);
        // The call to accumulate must wait for this: a change made before the connection stands
        // could emit valueChanged without reaching the receiver.
        QTRY_VERIFY_WITH_TIMEOUT(!signalConnected.isEmpty(), 10000);
        awaitResponse(calculator.callRemoteSlot("accumulate", qint32(2)));
        // Polled because the signal may arrive after the slot's answer. The list must hold 42 and
        // nothing else.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.values, QList<qint32> { 42 }, 10000);
    }

    QCOMPARE(::kill(pid_t(m_server->processId()), signalNumber), 0);
    QVERIFY2(m_server->waitForFinished(20000), "vorn-server did not stop.");
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    // The order matters: the library loads before its object is added, and the worker stops
    // between the signal and the final line.
    const QStringList expected {
        QStringLiteral("Loaded remote object library %1.").arg(sampleObjectsLibrary()),
        "Added remote object Calculator to repository. Remote object is available at /calculator.",
        "Started async server worker.",
        "Started all server workers.",
        QStringLiteral("Received %1 signal. Shutting down server workers.").arg(signalName),
        "Stopped async server worker.",
        "Stopped all server workers. Exiting",
    };
    VERIFY_LOGGED_IN_ORDER(expected, logged);
    // The ordered comparison tolerates further lines, so a signal reported twice would show only
    // in this count.
    QCOMPARE(logged.filter(QStringLiteral("Received ")).size(), 1);
}

void tst_VornServerProcess::ignoresOtherSignalsAndStopsOnSigterm()
{
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    const pid_t pid = pid_t(m_server->processId());
    // SIGHUP, SIGUSR1 and SIGUSR2 end a process by default, so the server survives them only by
    // handling or ignoring them.
    for (const int ignored : { SIGHUP, SIGUSR1, SIGUSR2, SIGWINCH })
        QCOMPARE(::kill(pid, ignored), 0);
    QVERIFY2(acceptsConnections(m_configuration.port), "vorn-server ended on an ignored signal.");
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY2(m_server->waitForFinished(20000), "vorn-server did not stop.");
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    // The ignored signals must leave no line either: only SIGTERM is reported.
    const QStringList received = logged.filter(QStringLiteral("Received "));
    QCOMPARE(
        received,
        QStringList { QStringLiteral("Received SIGTERM signal. Shutting down server workers.") });
    QCOMPARE(logged.value(logged.size() - 1),
             QStringLiteral("Stopped all server workers. Exiting"));
}

void tst_VornServerProcess::goesOnWithoutAnObjectLibraryThatFailsToLoad()
{
    // The name looks like a library, but the content is plain text, so the dynamic loader rejects
    // it.
    const QString library = m_directory->filePath(QStringLiteral("libnotalibrary.so"));
    QVERIFY(writeFile(library, "not a shared library"));
    // With this bit set, a missing execute permission cannot be what makes the load fail.
    QVERIFY(QFile::setPermissions(library, QFile::permissions(library) | QFile::ExeOwner));
    m_configuration.remoteObjectsLib = library;

    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY(m_server->waitForFinished(20000));
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    // The reason that follows this beginning is not pinned down; the test asks merely that it
    // close with a full stop.
    const QStringList failures
        = logged.filter(QStringLiteral("Failed to load remote object library %1. ").arg(library));
    QVERIFY2(failures.size() == 1, qPrintable(logged.join(QLatin1Char('\n'))));
    QVERIFY(failures.constFirst().endsWith(QLatin1Char('.')));
    QVERIFY(logged.filter(QStringLiteral("Added remote object")).isEmpty());
    // The workers start all the same, just without an object from this library.
    VERIFY_LOGGED_IN_ORDER(QStringList { "Started all server workers." }, logged);
}

void tst_VornServerProcess::logLinesReachTheFileWhileTheServerRunsAndSurviveAKill()
{
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    // A warning goes to the file at once, the debug and info lines within the flush interval.
    const QStringList expected {
        QStringLiteral("Loaded remote object library %1.").arg(sampleObjectsLibrary()),
        "Started async server worker.",
        "Started all server workers.",
    };
    // An empty result means that no expected line is missing. The log is read anew at each
    // attempt, and the five seconds must cover the flush interval.
    QTRY_VERIFY_WITH_TIMEOUT(
        VornServerTest::missingInOrder(expected, logMessages(m_configuration.logFile)).isEmpty(),
        5000);
    // QProcess::kill() sends SIGKILL, which a process cannot catch. The server gets no chance to
    // flush, so what the log holds afterwards was written before.
    m_server->kill();
    QVERIFY(m_server->waitForFinished(20000));
    VERIFY_LOGGED_IN_ORDER(expected, logMessages(m_configuration.logFile));
}

// Gives up at the first failure. The order counts: certificate.der is converted from
// certificate.pem and dh.der from dh.pem, so the source must exist first.
bool tst_VornServerProcess::generateTlsFiles()
{
    const QString certificate = m_directory->filePath(QStringLiteral("certificate.pem"));
    if (!generateCertificate(certificate, m_directory->filePath(QStringLiteral("key.pem"))))
        return false;
    const QList<QStringList> commands {
        { "x509", "-in", certificate, "-outform", "DER", "-out",
          m_directory->filePath(QStringLiteral("certificate.der")) },
        { "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048", "-out",
          m_directory->filePath(QStringLiteral("dh.pem")) },
        { "dhparam", "-in", m_directory->filePath(QStringLiteral("dh.pem")), "-outform", "DER",
          "-out", m_directory->filePath(QStringLiteral("dh.der")) },
    };
    for (const QStringList& command : commands) {
        if (!runOpenssl(command))
            return false;
    }
    return true;
}

// Works on a copy of the list, as the parameter is passed by value. In a folder /tmp/t the line
// "privateKey = @DIR@/key.pem" becomes "privateKey = /tmp/t/key.pem".
QStringList tst_VornServerProcess::withTlsFiles(QStringList lines) const
{
    for (QString& line : lines)
        line.replace(QLatin1String("@DIR@"), m_directory->path());
    return lines;
}

void tst_VornServerProcess::refusesAnInvalidConfigurationAtStart_data()
{
    // The lines keep @DIR@ because Qt Test runs this function before init() prepares the folder;
    // the test fills it in.
    QTest::addColumn<QStringList>("listenerLines");
    QTest::addColumn<QString>("error");

    // A matching certificate and key, so that the name added in a row below is what gets refused.
    const QStringList tls { "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem" };
    // The test looks at how the first line begins, so a row that sets its own port must put that
    // line first.
    QTest::newRow("port 0") << QStringList { "port = 0" }
                            << "Failed to read listener group. Key port must have as value an "
                               "integer between 1 and 65535 inclusive.";
    // Start would refuse these names; validation refuses them before anything starts.
    QTest::newRow("unknown cipher") << tls + QStringList { "ciphers = NO-SUCH-CIPHER" }
                                    << "Listener option ciphers has invalid value NO-SUCH-CIPHER.";
    QTest::newRow("unknown elliptic curve")
        << tls + QStringList { "ellipticCurves = no-such-curve" }
        << "Listener option ellipticCurves has invalid value no-such-curve.";
}

void tst_VornServerProcess::refusesAnInvalidConfigurationAtStart()
{
    QFETCH(QStringList, listenerLines);
    QFETCH(QString, error);

    QVERIFY(generateTlsFiles());
    QByteArray text = "[Common]\nremoteObjectsLib = " + sampleObjectsLibrary().toUtf8()
        + "\nlogTo = " + m_configuration.logFile.toUtf8() + "\n[Listener.a]\naddress = 127.0.0.1\n";
    // The port 0 row gets no second port line; the rows beginning with the certificate get the
    // scene's port.
    if (!listenerLines.constFirst().startsWith(QLatin1String("port")))
        text += "port = " + QByteArray::number(m_configuration.port) + "\n";
    text += withTlsFiles(listenerLines).join(QLatin1Char('\n')).toUtf8() + "\n";
    QVERIFY(writeFile(m_configPath, text));

    QProcess server;
    server.start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), m_configPath });
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 255);
    // The expected text is the common beginning, the row's error and a newline, and nothing may
    // stand around it.
    QCOMPARE(QString::fromUtf8(server.readAllStandardError()),
             QStringLiteral("Failed to parse configuration file %1. ").arg(m_configPath) + error
                 + QLatin1Char('\n'));
    // The configuration names a log, yet the refusal must come before that log is opened.
    QVERIFY2(!QFile::exists(m_configuration.logFile), "An invalid file created its log file.");
}

void tst_VornServerProcess::startsWithCaCertificateAndDhParametersInDerForm()
{
    QVERIFY(generateTlsFiles());
    // The server's own certificate and key stay in PEM; the DER copy of the same certificate
    // serves as the CA certificate.
    m_configuration.listenerLines = withTlsFiles(
        { "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem",
          "caCertificates = @DIR@/certificate.der", "dhParametersFile = @DIR@/dh.der" });
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY(m_server->waitForFinished(20000));
    QCOMPARE(m_server->exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_VornServerProcess)
#include "tst_vornserverprocess.moc"
