/*
 * Runs the vorn-server executable as a separate process and judges it from outside: by its answers
 * to clients, its exit code, its output and its log file. A test fills in m_configuration, starts
 * the server, waits until it listens and in most cases stops it with a signal. The TLS tests first
 * generate their keys and certificates with openssl in the scene's folder and name them in the
 * listener's lines. Several of them also run the server's validation mode on the same
 * configuration, so that validation and start are held to agree.
 */
#include "RemoteObject.h"
#include "ServerProcessFixture.h"
#include "VornServerTestSupport.h"
#include "WebSocketTestFrames.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>

using namespace ServerProcess;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

// The spies must be in place before the answer arrives, so the response has to be passed straight
// from the call, with no event loop run in between. The wait ends at the first of the two signals
// or after 10 seconds.
QVariant awaitResponse(const QSharedPointer<IRemoteSlotResponse>& response)
{
    QSignalSpy responded(response.data(), &IRemoteSlotResponse::responded);
    QSignalSpy failed(response.data(), &IRemoteSlotResponse::failed);
    (void)QTest::qWaitFor([&] { return !responded.isEmpty() || !failed.isEmpty(); }, 10000);
    // An invalid value, which no expected result equals, stands for a failure or no answer.
    return responded.isEmpty() ? QVariant() : responded.constFirst().constFirst();
}

} // namespace

// Collects the values in order of arrival, so that a test can compare the whole list and notice a
// duplicate as well as a missing one.
class ValueReceiver : public QObject
{
    Q_OBJECT

public slots:
    void onValueChanged(qint32 value) { values.append(value); }

public:
    QList<qint32> values;
};

// Qt Test calls init and cleanup around each test function and around each row of its data, so
// every row sets up its own scene and a row that kills its server leaves the others unaffected.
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
    void validatesAndStartsWithX942DhParametersInDerForm();
    void reportsTlsVersionsTheLibraryCannotOffer_data();
    void reportsTlsVersionsTheLibraryCannotOffer();
    void verifiesClientCertificatesOnlyAgainstNamedCas_data();
    void verifiesClientCertificatesOnlyAgainstNamedCas();

private:
    // A certificate and key in PEM, the certificate in DER, Diffie-Hellman parameters in PEM
    // and DER, all in the test's folder.
    bool generateTlsFiles();
    // The lines with @DIR@ replaced by the test's folder.
    QStringList withTlsFiles(QStringList lines) const;
    // Runs vorn-server -t on the scene's configuration and returns what it printed.
    QString validationOutput();
    // Whether a client presenting the named certificate (none when empty) gets the WebSocket
    // answer from the TLS listener on the scene's port.
    bool upgradesWithClientCertificate(const QString& name);
};

void tst_VornServerProcess::init()
{
    QVERIFY(setUpScene());
}

void tst_VornServerProcess::cleanup()
{
    tearDownScene();
}

void tst_VornServerProcess::servesAClientAndStopsInOrderOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("signalName");

    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
}

void tst_VornServerProcess::servesAClientAndStopsInOrderOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, signalName);

    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    {
        // The block ends the client's objects before the server is told to stop, so the shutdown
        // below is tested without a remote object still in use.
        const QUrl url(QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(m_configuration.port));
        RemoteObject calculator("Calculator", url, QVariant::fromValue(qint32(40)));
        QSignalSpy connected(&calculator, &RemoteObject::connected);
        QSignalSpy failed(&calculator, &RemoteObject::error);
        // Waiting for either signal lets a refused construction fail at once with its own message,
        // not after the full timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty() || !failed.isEmpty(), 10000);
        QVERIFY2(failed.isEmpty(), "The remote object could not be instantiated.");

        QCOMPARE(awaitResponse(calculator.callRemoteSlot("add", qint32(2), qint32(3))),
                 QVariant::fromValue(qint32(5)));
        // The constructor argument was 40, and add must have left it alone: it only returns the
        // sum of its arguments.
        QCOMPARE(awaitResponse(calculator.callRemoteSlot("value")),
                 QVariant::fromValue(qint32(40)));

        ValueReceiver receiver;
        // The signal is spelled with int and the slot with qint32, two names of one type that
        // differ as text. The connection has to be made all the same.
        const auto connection = RemoteObject::connect(&calculator, SIGNAL(valueChanged(int)),
                                                      &receiver, SLOT(onValueChanged(qint32)));
        QVERIFY(connection);
        QSignalSpy signalConnected(connection.data(),
                                   &Vorn::Client::IRemoteObjectConnection::connected);
        QTRY_VERIFY_WITH_TIMEOUT(!signalConnected.isEmpty(), 10000);
        // Called only after the connection is established, since an earlier emission could be
        // lost. The state of 40 grows by 2, and the receiver must get 42 exactly once.
        awaitResponse(calculator.callRemoteSlot("accumulate", qint32(2)));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.values, QList<qint32> { 42 }, 10000);
    }

    QCOMPARE(::kill(pid_t(m_server->processId()), signalNumber), 0);
    QVERIFY2(m_server->waitForFinished(20000), "vorn-server did not stop.");
    // NormalExit tells that the server handled the signal and returned by itself; a process ended
    // by the signal's default action would be reported as CrashExit.
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    // The server is gone by now, so its log is complete. The lines must appear in this order, with
    // the workers stopped after the signal is logged and the exit line after them.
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
    // One signal sent must give one line, whatever the number of workers.
    QCOMPARE(logged.filter(QStringLiteral("Received ")).size(), 1);
}

void tst_VornServerProcess::ignoresOtherSignalsAndStopsOnSigterm()
{
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    const pid_t pid = pid_t(m_server->processId());
    // SIGHUP, SIGUSR1 and SIGUSR2 end a process by default, so the server survives them only if it
    // deals with them. SIGWINCH is ignored by default.
    for (const int ignored : { SIGHUP, SIGUSR1, SIGUSR2, SIGWINCH })
        QCOMPARE(::kill(pid, ignored), 0);
    // kill returning 0 only means that the signal was sent; a new connection shows that the
    // process still serves.
    QVERIFY2(acceptsConnections(m_configuration.port), "vorn-server ended on an ignored signal.");
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY2(m_server->waitForFinished(20000), "vorn-server did not stop.");
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    const QStringList received = logged.filter(QStringLiteral("Received "));
    QCOMPARE(
        received,
        QStringList { QStringLiteral("Received SIGTERM signal. Shutting down server workers.") });
    // value returns an empty string when the log is empty and the index is -1, so the comparison
    // fails cleanly where an access by at would assert.
    QCOMPARE(logged.value(logged.size() - 1),
             QStringLiteral("Stopped all server workers. Exiting"));
}

void tst_VornServerProcess::goesOnWithoutAnObjectLibraryThatFailsToLoad()
{
    const QString library = m_directory->filePath(QStringLiteral("libnotalibrary.so"));
    QVERIFY(writeFile(library, "not a shared library"));
    // The file exists and is marked executable, so what remains to make the load fail is its
    // content.
    QVERIFY(QFile::setPermissions(library, QFile::permissions(library) | QFile::ExeOwner));
    m_configuration.remoteObjectsLib = library;

    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY(m_server->waitForFinished(20000));
    QCOMPARE(m_server->exitCode(), 0);

    const QStringList logged = logMessages(m_configuration.logFile);
    const QStringList failures
        = logged.filter(QStringLiteral("Failed to load remote object library %1. ").arg(library));
    // The reason that follows the prefix comes from the loader and varies, so only the prefix, the
    // number of such lines and the closing full stop are checked.
    QVERIFY2(failures.size() == 1, qPrintable(logged.join(QLatin1Char('\n'))));
    QVERIFY(failures.constFirst().endsWith(QLatin1Char('.')));
    // The objects would have come from the library, so none may be announced, and yet the workers
    // start.
    QVERIFY(logged.filter(QStringLiteral("Added remote object")).isEmpty());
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
    // The log is polled while the server runs. If the lines were written only at shutdown, this
    // wait would run out.
    QTRY_VERIFY_WITH_TIMEOUT(
        VornServerTest::missingInOrder(expected, logMessages(m_configuration.logFile)).isEmpty(),
        5000);
    // On Unix this sends SIGKILL, which cannot be handled, so the server gets no chance to flush.
    // What is in the file afterwards was written before.
    m_server->kill();
    QVERIFY(m_server->waitForFinished(20000));
    VERIFY_LOGGED_IN_ORDER(expected, logMessages(m_configuration.logFile));
}

bool tst_VornServerProcess::generateTlsFiles()
{
    const QString certificate = m_directory->filePath(QStringLiteral("certificate.pem"));
    if (!generateCertificate(certificate, m_directory->filePath(QStringLiteral("key.pem"))))
        return false;
    // The order matters: certificate.der is converted from the PEM file made above, and dh.der
    // from the dh.pem that the command before it writes. The first command that fails ends the
    // run.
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

QStringList tst_VornServerProcess::withTlsFiles(QStringList lines) const
{
    // lines was passed by value, so the caller's list keeps its placeholders. A line without
    // @DIR@, and an empty one, passes unchanged.
    for (QString& line : lines)
        line.replace(QLatin1String("@DIR@"), m_directory->path());
    return lines;
}

void tst_VornServerProcess::refusesAnInvalidConfigurationAtStart_data()
{
    QTest::addColumn<QStringList>("listenerLines");
    QTest::addColumn<QString>("error");

    // The rows with TLS options carry a valid certificate and key, so that the bad name alone can
    // be the cause of the refusal.
    const QStringList tls { "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem" };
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
    // The text is put together by hand because a row may bring its own port. It names the log file
    // so that the last check can show that the refusal came before the log was opened.
    QByteArray text = "[Common]\nremoteObjectsLib = " + sampleObjectsLibrary().toUtf8()
        + "\nlogTo = " + m_configuration.logFile.toUtf8() + "\n[Listener.a]\naddress = 127.0.0.1\n";
    // Only the first line is looked at, so a row that sets the port has to put it first. The row
    // "port = 0" gets no second port; the TLS rows start with "certificate" and get the scene's.
    if (!listenerLines.constFirst().startsWith(QLatin1String("port")))
        text += "port = " + QByteArray::number(m_configuration.port) + "\n";
    text += withTlsFiles(listenerLines).join(QLatin1Char('\n')).toUtf8() + "\n";
    QVERIFY(writeFile(m_configPath, text));

    QProcess server;
    // A process of its own is used, as this server is expected to end by itself, without a signal.
    server.start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), m_configPath });
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 255);
    // The whole of standard error is compared, so any additional output fails the test too.
    QCOMPARE(QString::fromUtf8(server.readAllStandardError()),
             QStringLiteral("Failed to parse configuration file %1. ").arg(m_configPath) + error
                 + QLatin1Char('\n'));
    QVERIFY2(!QFile::exists(m_configuration.logFile), "An invalid file created its log file.");
}

void tst_VornServerProcess::startsWithCaCertificateAndDhParametersInDerForm()
{
    QVERIFY(generateTlsFiles());
    // The server's own certificate serves as the CA file, since only the reading of the DER form
    // matters here; no client connects with TLS. The server has to start, listen and stop with
    // exit code 0.
    m_configuration.listenerLines = withTlsFiles(
        { "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem",
          "caCertificates = @DIR@/certificate.der", "dhParametersFile = @DIR@/dh.der" });
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY(m_server->waitForFinished(20000));
    QCOMPARE(m_server->exitCode(), 0);
}

// Writes the current m_configuration first, so the listener's lines have to be set before the
// call. An empty string stands for a file that could not be written or a run that did not end
// within 20 seconds; no test expects it. Only standard output is returned, without its final
// newline.
QString tst_VornServerProcess::validationOutput()
{
    if (!writeFile(m_configPath, configurationText(m_configuration)))
        return QString();
    QProcess validation;
    validation.start(executable(), { QStringLiteral("-t"), m_configPath });
    if (!validation.waitForFinished(20000))
        return QString();
    return QString::fromUtf8(validation.readAllStandardOutput()).trimmed();
}

void tst_VornServerProcess::validatesAndStartsWithX942DhParametersInDerForm()
{
    QVERIFY(generateTlsFiles());
    const QString pem = m_directory->filePath(QStringLiteral("x942.pem"));
    // With -dsaparam openssl makes DSA-style parameters, which can be written in the X9.42 form
    // with its subgroup order.
    QVERIFY(runOpenssl({ "dhparam", "-dsaparam", "-out", pem, "2048" }));
    // Guards the premise of the test: if openssl wrote the plain DH form here, the rest could pass
    // without X9.42 ever being read.
    QVERIFY(readFile(pem).startsWith("-----BEGIN X9.42 DH PARAMETERS-----"));
    // The PEM label names the kind of parameters, but DER has no label, so the server has to tell
    // the form from the content.
    QVERIFY(runOpenssl({ "dhparam", "-in", pem, "-outform", "DER", "-out",
                         m_directory->filePath(QStringLiteral("x942.der")) }));
    m_configuration.listenerLines
        = withTlsFiles({ "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem",
                         "dhParametersFile = @DIR@/x942.der" });

    QCOMPARE(validationOutput(), QStringLiteral("Successfully validated configuration file."));
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");
    QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
    QVERIFY(m_server->waitForFinished(20000));
    QCOMPARE(m_server->exitCode(), 0);
}

void tst_VornServerProcess::reportsTlsVersionsTheLibraryCannotOffer_data()
{
    QTest::addColumn<QStringList>("tlsLines");
    // The versions named in the start's warning, or the validation error; empty for neither.
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("error");

    // OpenSSL 3 at its default security level completes no TLS 1.0 or 1.1 handshake.
    const QString noVersion
        = QStringLiteral("Listener options tlsProtocol, acceptNewerTlsProtocols and ciphers leave "
                         "no TLS version that the TLS library can offer. They ask for TLS %1.");
    // A row fills warning or error or neither, never both. An error refuses the configuration; a
    // warning lets the server start with the versions that remain.
    QTest::newRow("1.0 only") << QStringList { "tlsProtocol = 1.0",
                                               "acceptNewerTlsProtocols = false" }
                              << QString() << noVersion.arg("1.0");
    QTest::newRow("1.1 only") << QStringList { "tlsProtocol = 1.1",
                                               "acceptNewerTlsProtocols = false" }
                              << QString() << noVersion.arg("1.1");
    QTest::newRow("1.0 or later") << QStringList { "tlsProtocol = 1.0" }
                                  << "asks for TLS 1.0, 1.1, 1.2, 1.3, but the TLS library can "
                                     "offer only TLS 1.2, 1.3."
                                  << QString();
    // The error text counts ciphers among its causes; this row shows that one version with a
    // cipher that fits it is accepted without a warning.
    QTest::newRow("1.2 only with a TLS 1.2 cipher")
        << QStringList { "tlsProtocol = 1.2", "acceptNewerTlsProtocols = false",
                         "ciphers = ECDHE-RSA-AES128-GCM-SHA256" }
        << QString() << QString();
    QTest::newRow("default versions") << QStringList() << QString() << QString();
}

void tst_VornServerProcess::reportsTlsVersionsTheLibraryCannotOffer()
{
    QFETCH(QStringList, tlsLines);
    QFETCH(QString, warning);
    QFETCH(QString, error);

    QVERIFY(generateTlsFiles());
    m_configuration.listenerLines
        = withTlsFiles({ "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem" })
        + tlsLines;
    const QString prefix
        = QStringLiteral("Failed to parse configuration file %1. ").arg(m_configPath);
    // Validation reports only errors. For the row "1.0 or later" it calls the file valid, and the
    // warning is looked for in the log of the start.
    QCOMPARE(validationOutput(),
             error.isEmpty() ? QStringLiteral("Successfully validated configuration file.")
                             : QStringLiteral("File is invalid. ") + prefix + error);

    // This has to succeed even for a refused configuration: it stands for the launch of the
    // process, and the refusal shows in the exit code 255 below.
    QVERIFY(startInForeground(m_configuration));
    if (!error.isEmpty()) {
        QVERIFY(m_server->waitForFinished(20000));
        QCOMPARE(m_server->exitCode(), 255);
        return;
    }
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");
    const QString expected
        = QStringLiteral("Listener on 127.0.0.1 port %1 ").arg(m_configuration.port) + warning;
    // Read while the server still runs, which relies on a warning being written to the file at
    // once.
    const QStringList logged = logMessages(m_configuration.logFile);
    const QStringList warnings = logged.filter(QStringLiteral("but the TLS library can offer"));
    // The lists are compared whole: a row without a warning requires that no such line exists, and
    // the other row exactly one.
    QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList { expected });
}

void tst_VornServerProcess::verifiesClientCertificatesOnlyAgainstNamedCas_data()
{
    QTest::addColumn<QString>("addDefaultCaCerts");
    QTest::addColumn<QString>("clientCertificate");
    QTest::addColumn<bool>("upgraded");

    // The three certificates are tried with the option unset and with it set to true, six rows in
    // all. The expected results are the same in both halves, so the option must not let in a
    // client of an unnamed CA. The column holds the whole configuration line, or an empty one that
    // sets nothing.
    for (const QString& line : { QString(), QStringLiteral("addDefaultCaCerts = true") }) {
        const QString set = line.isEmpty() ? QStringLiteral("unset") : QStringLiteral("true");
        QTest::newRow(qPrintable(set + ", no certificate")) << line << QString() << false;
        QTest::newRow(qPrintable(set + ", configured CA")) << line << "named" << true;
        QTest::newRow(qPrintable(set + ", other CA")) << line << "other" << false;
    }
}

bool tst_VornServerProcess::upgradesWithClientCertificate(const QString& name)
{
    QSslSocket client;
    QSslConfiguration configuration = client.sslConfiguration();
    // The client accepts whatever certificate the server presents, so the outcome depends on the
    // server's judgement of the client alone.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!name.isEmpty()) {
        const QString base = m_directory->filePath(name + QStringLiteral("-client"));
        // The pair is looked up by name: "named" gives named-client.pem and named-client.key.
        // value(0) yields a null certificate if the file holds none, where an index would be out
        // of range.
        configuration.setLocalCertificate(
            QSslCertificate::fromPath(base + QStringLiteral(".pem")).value(0));
        configuration.setPrivateKey(QSslKey(readFile(base + QStringLiteral(".key")), QSsl::Rsa));
    }
    client.setSslConfiguration(configuration);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_configuration.port);
    // A completed handshake does not yet mean acceptance. In TLS 1.3 the client finishes before
    // the server has judged its certificate, so a refusal may show only afterwards, as a closed
    // connection.
    if (!client.waitForEncrypted(10000))
        return false;
    client.write(upgradeRequestText());
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            // Reading comes before the look at the state, so bytes that arrived just before a
            // close are still kept. The wait ends with the blank line after the headers, with a
            // disconnect or after 10 seconds; in the last two cases the status check below decides
            // on what has come.
            answer += client.readAll();
            return answer.contains("\r\n\r\n") || client.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    return answer.startsWith("HTTP/1.1 101");
}

void tst_VornServerProcess::verifiesClientCertificatesOnlyAgainstNamedCas()
{
    QFETCH(QString, addDefaultCaCerts);
    QFETCH(QString, clientCertificate);
    QFETCH(bool, upgraded);

    QVERIFY(generateTlsFiles());
    // Two CAs, each with a client certificate; only the first is named in the listener.
    for (const QString& ca : { QStringLiteral("named"), QStringLiteral("other") }) {
        const QString base = m_directory->filePath(ca);
        // The CA signs itself through -x509. -nodes leaves the keys unencrypted, so neither
        // openssl nor the later loading of the client's key needs a passphrase.
        QVERIFY(runOpenssl({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                             "/CN=" + ca + " CA", "-days", "1", "-keyout", base + "-ca.key", "-out",
                             base + "-ca.pem" }));
        QVERIFY(
            runOpenssl({ "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + ca + " client",
                         "-keyout", base + "-client.key", "-out", base + "-client.csr" }));
        // The request is signed with the key of its own CA, so the two client certificates differ
        // in their issuer and are otherwise made alike.
        QVERIFY(runOpenssl({ "x509", "-req", "-in", base + "-client.csr", "-CA", base + "-ca.pem",
                             "-CAkey", base + "-ca.key", "-CAcreateserial", "-days", "1", "-out",
                             base + "-client.pem" }));
    }
    // Only named-ca.pem is listed. The certificate from the other CA is just as well formed, so
    // its refusal can come only from the missing trust in its issuer.
    m_configuration.listenerLines = withTlsFiles(
        { "certificate = @DIR@/certificate.pem", "privateKey = @DIR@/key.pem", "twoWaySSL = true",
          "caCertificates = @DIR@/named-ca.pem", addDefaultCaCerts });
    QCOMPARE(validationOutput(), QStringLiteral("Successfully validated configuration file."));
    QVERIFY(startInForeground(m_configuration));
    QVERIFY2(waitUntilListening(m_configuration.port), "vorn-server does not listen.");

    // One server start serves one attempt; the message tells which way the expectation was missed.
    QVERIFY2(upgradesWithClientCertificate(clientCertificate) == upgraded,
             upgraded ? "The client was refused." : "The client was served.");
}

QTEST_GUILESS_MAIN(tst_VornServerProcess)
#include "tst_vornserverprocess.moc"
