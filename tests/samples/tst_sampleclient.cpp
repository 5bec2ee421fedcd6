/*
 * Runs the sample client as a child process against a live server and checks its exit code, its
 * standard output and error and, for some refused connections, the server's log. The setup makes
 * two certificate folders with separate CAs, writes a configuration with one plain and three TLS
 * listeners, and starts the one server that the client tests share. Each client test then builds
 * an argument list, replaces the folder markers in it where there are some, and judges the
 * ClientRun that comes back. The certificate tests run the make-pki script and compare snapshots
 * of the files it leaves. The setup has to succeed first, because ports, folders and the first
 * snapshot come from it.
 */
#include "ListeningProcess.h"
#include "ServerProcessFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ServerProcess;

namespace {

// What is left of a client process after its end. Look at finished before exitCode: the code says
// nothing about a run that did not end by itself. The tests follow this order.
struct ClientRun
{
    bool finished = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

ClientRun runClient(const QStringList& arguments)
{
    QProcess client;
    client.start(QStringLiteral(VORN_SAMPLE_CLIENT_EXECUTABLE), arguments);
    ClientRun run;
    // Gives false when the client is still running after 30 seconds and also when the program
    // could not be started, so both cases reach the tests as an unfinished run.
    run.finished = client.waitForFinished(30000);
    if (!run.finished)
        client.kill();
    // QProcess has a meaningful exit code only after a normal exit. A crash is turned into -1,
    // which differs from the codes 0, 1 and 2 that the tests expect.
    run.exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    run.output = QString::fromUtf8(client.readAllStandardOutput());
    run.errors = QString::fromUtf8(client.readAllStandardError());
    return run;
}

QString describe(const ClientRun& run)
{
    // The exit code fills %1 first; output and errors then go in together through the two-string
    // arg(). That overload replaces both markers in one pass, so a text such as %3 within the
    // client's output is not taken for a marker.
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(run.output, run.errors);
}

// What a run that got every answer prints: the sum first, then the accumulated value's signal
// and accumulate's answer in either order (sorted here).
QStringList printedAnswers(const ClientRun& run)
{
    // Skipping empty parts drops the piece behind the last newline. Sorted, "accumulate(2) done."
    // comes before "valueChanged(42)", whichever was printed first. With fewer than three lines
    // mid(2) is empty, so a short output just compares unequal; extra lines stay in the list and
    // fail the comparison as well.
    QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList lastTwo = lines.mid(2);
    lastTwo.sort();
    return lines.mid(0, 2) + lastTwo;
}

// The last two entries have to stay in sorted order, because printedAnswers() sorts that part of
// the real output before the two lists are compared.
QStringList everyAnswer(const QString& url)
{
    return { QStringLiteral("Connected to %1.").arg(url), "add(2, 3) = 5", "accumulate(2) done.",
             "valueChanged(42)" };
}

// Runs the same certificate step as scripts/run-server.sh, into the folder.
bool makePki(const QString& directory)
{
    QProcess script;
    // Error output is merged into standard output so that the single readAll() in the warning
    // shows what the script said on either channel.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(VORN_MAKE_PKI_SCRIPT), { directory });
    if (script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit
        && script.exitCode() == 0)
        return true;
    qWarning("make-pki.sh %s: %s", qPrintable(directory), script.readAll().constData());
    return false;
}

const QStringList pkiFileNames { "ca.pem",         "ca-key.pem", "server.pem",
                                 "server-key.pem", "client.pem", "client-key.pem" };

// Contents, modification time and mode of each file the certificate step makes.
struct PkiFile
{
    // The defaults describe a file that was not found: no contents, an invalid time and mode -1.
    // QHash::value() returns such an entry for an unknown name, so two missing files compare as
    // equal.
    QByteArray contents;
    QDateTime modified;
    int mode = -1;

    bool operator==(const PkiFile& other) const
    {
        return contents == other.contents && modified == other.modified && mode == other.mode;
    }
};

QHash<QString, PkiFile> pkiFiles(const QString& directory)
{
    QHash<QString, PkiFile> files;
    for (const QString& name : pkiFileNames) {
        const QString path = QDir(directory).filePath(name);
        // A missing file gets no entry instead of an empty one, which lets the callers notice it
        // through size() or contains().
        if (QFileInfo::exists(path))
            files.insert(name,
                         { readFile(path),
                           QFileInfo(path).fileTime(QFileDevice::FileModificationTime),
                           fileMode(path) });
    }
    return files;
}

bool verifiesAgainstCa(const QString& directory, const QString& certificate)
{
    const QDir folder(directory);
    return runOpenssl({ "verify", "-CAfile", folder.filePath(QStringLiteral("ca.pem")),
                        folder.filePath(certificate) });
}

// Builds one group of the server's configuration, for example [Listener.tls] with its address,
// port and file paths. The leading newline sets it off from the text before it, so groups can
// simply be joined; extraLines become part of this group and have to bring their own line ends.
QByteArray listenerGroup(const QString& name, quint16 port, const QString& certificate,
                         const QString& key, const QByteArray& extraLines = {})
{
    return "\n[Listener." + name.toUtf8() + "]\naddress = 127.0.0.1\nport = "
        + QByteArray::number(port) + "\ncertificate = " + certificate.toUtf8()
        + "\nprivateKey = " + key.toUtf8() + "\n" + extraLines;
}

} // namespace

class tst_SampleClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void callsTheCalculatorAndExitsWithZero();
    void printsTheFailureAndExitsNonZero_data();
    void printsTheFailureAndExitsNonZero();

    void certificateStepKeepsItsFilesOnASecondRun();
    void certificateStepRemakesWhatItsCaNoLongerVerifies_data();
    void certificateStepRemakesWhatItsCaNoLongerVerifies();

    void callsOverTls_data();
    void callsOverTls();
    void refusesUnusableTlsFilesAsACommandLineError_data();
    void refusesUnusableTlsFilesAsACommandLineError();

private:
    QString calculatorUrl(const QString& path = QStringLiteral("/calculator")) const;
    QString withFolders(QString text) const;

    // Declared before m_server and therefore destroyed after it: the folder with the server's log,
    // configuration and certificates is removed only once the process object is gone.
    QTemporaryDir m_directory;
    QString m_pki;
    QString m_otherPki;
    // The state between the two script runs of the setup. certificateStepKeepsItsFilesOnASecondRun
    // compares it with what lies in m_pki later, so no test may write to that folder.
    QHash<QString, PkiFile> m_pkiAfterFirstRun;
    QString m_logFile;
    QProcess m_server;
    quint16 m_port = 0;
    // Maps a listener name to its port. The names tls, wrongName and mutual must be the same in
    // the setup and in the rows of callsOverTls, since an unknown name would give port 0.
    QHash<QString, quint16> m_tlsPorts;
};

void tst_SampleClient::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_pki = m_directory.filePath(QStringLiteral("pki"));
    m_otherPki = m_directory.filePath(QStringLiteral("other-pki"));
    QVERIFY(makePki(m_pki));
    // Has to be taken before the script runs again; afterwards the state of the first run can no
    // longer be seen.
    m_pkiAfterFirstRun = pkiFiles(m_pki);
    // A second run, as a second start of run-server.sh makes it: the server below starts on
    // what it leaves.
    QVERIFY(makePki(m_pki));
    // A CA of its own, whose certificates the listeners should not accept and whose ca.pem should
    // not verify them.
    QVERIFY(makePki(m_otherPki));

    // Issued by the listener's CA for a name that is neither 127.0.0.1 nor localhost.
    const QString elsewhere = m_directory.filePath(QStringLiteral("elsewhere.pem"));
    const QString elsewhereKey = m_directory.filePath(QStringLiteral("elsewhere-key.pem"));
    QVERIFY(runOpenssl({ "genpkey", "-quiet", "-algorithm", "RSA", "-out", elsewhereKey }));
    // Signing with the CA of the listeners keeps the chain valid, so the connection to wrongName
    // can fail on the host name alone and not on an unknown issuer. The run is short, so one day
    // of validity is enough.
    QVERIFY(
        runOpenssl({ "req", "-x509", "-CA", m_pki + "/ca.pem", "-CAkey", m_pki + "/ca-key.pem",
                     "-key", elsewhereKey, "-out", elsewhere, "-days", "1", "-subj",
                     "/CN=elsewhere.example", "-addext", "subjectAltName=DNS:elsewhere.example" }));

    Configuration configuration;
    // The ports have to be known before the configuration text is put together, as they are
    // written into it. The check treats 0 as no port found.
    configuration.port = freePort();
    QVERIFY(configuration.port != 0);
    for (const char* name : { "tls", "wrongName", "mutual" }) {
        m_tlsPorts.insert(QLatin1String(name), freePort());
        QVERIFY(m_tlsPorts.value(QLatin1String(name)) != 0);
    }
    m_logFile = configuration.logFile = m_directory.filePath(QStringLiteral("server.log"));
    const QString certificate = m_pki + QStringLiteral("/server.pem");
    const QString key = m_pki + QStringLiteral("/server-key.pem");
    // The tls and mutual listeners share one certificate and key, and wrongName has the pair made
    // above. Only mutual gets the two extra lines that make it ask for a client certificate and
    // name the CA to check it with.
    const QByteArray text = configurationText(configuration)
        + listenerGroup(QStringLiteral("tls"), m_tlsPorts.value("tls"), certificate, key)
        + listenerGroup(QStringLiteral("wrongName"), m_tlsPorts.value("wrongName"), elsewhere,
                        elsewhereKey)
        + listenerGroup(QStringLiteral("mutual"), m_tlsPorts.value("mutual"), certificate, key,
                        "twoWaySSL = true\ncaCertificates = " + m_pki.toUtf8() + "/ca.pem\n");
    const QString configPath = m_directory.filePath(QStringLiteral("server.conf"));
    QVERIFY(writeFile(configPath, text));

    m_server.setProcessChannelMode(QProcess::ForwardedChannels);
    m_server.start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), configPath });
    // Starting the process does not mean that its ports are open. Waiting for the plain port and
    // for each TLS port keeps the first client from being refused only because it came too early.
    QVERIFY2(waitUntilListening(m_server, configuration.port), "vorn-server does not listen.");
    for (const quint16 port : qAsConst(m_tlsPorts))
        QVERIFY2(waitUntilListening(m_server, port), "vorn-server does not listen over TLS.");
    m_port = configuration.port;
}

void tst_SampleClient::cleanupTestCase()
{
    // The server may not be running, for instance when the setup failed before starting it.
    // Otherwise it is asked to end and gets 20 seconds for that before it is killed.
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(20000))
        m_server.kill();
}

QString tst_SampleClient::calculatorUrl(const QString& path) const
{
    return QStringLiteral("vorn://127.0.0.1:%1%2").arg(m_port).arg(path);
}

// %PKI% stands for the listeners' certificate folder, %OTHER% for one of another CA.
QString tst_SampleClient::withFolders(QString text) const
{
    // Works on its own copy of the text, as replace() changes the string in place. Text without a
    // marker comes back as it was, so callers can pass every option through here, file or not.
    return text.replace(QLatin1String("%PKI%"), m_pki)
        .replace(QLatin1String("%OTHER%"), m_otherPki);
}

void tst_SampleClient::callsTheCalculatorAndExitsWithZero()
{
    const ClientRun run = runClient({ calculatorUrl() });
    QVERIFY2(run.finished, qPrintable(describe(run)));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY2(run.errors.isEmpty(), qPrintable(describe(run)));
    QCOMPARE(printedAnswers(run), everyAnswer(calculatorUrl()));
}

void tst_SampleClient::printsTheFailureAndExitsNonZero_data()
{
    // The url column has three forms: a path, which is put behind the shared server's address; an
    // empty text, which stands for a port where nothing listens; and a whole URL, which is used as
    // it is.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("unpublished path")
        << "/nothing"
        << "The remote Calculator ended: Connection error. Remote object not found";
    QTest::newRow("no server on the port")
        << ""
        << "The remote Calculator ended: Socket error. The connection was refused by the peer "
           "(or timed out).";
    QTest::newRow("not a vorn URL")
        << "http://127.0.0.1/calculator"
        << "The remote Calculator ended: Connection error. Remote object url is not valid.";
}

void tst_SampleClient::printsTheFailureAndExitsNonZero()
{
    QFETCH(QString, url);
    QFETCH(QString, expectedError);

    // "/nothing" becomes a URL on the running server, so the refusal comes from the server itself.
    // For the empty text a newly found free port is used, so that the connection is refused at the
    // socket.
    QString argument = url;
    if (url.startsWith(QLatin1Char('/')))
        argument = calculatorUrl(url);
    else if (url.isEmpty())
        argument = QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(freePort());

    const ClientRun run
        = runClient({ argument, QStringLiteral("--timeout"), QStringLiteral("20") });
    QVERIFY2(run.finished, qPrintable(describe(run)));
    // 1 is the exit code for a call that failed while running. Unusable options give 2, as
    // refusesUnusableTlsFilesAsACommandLineError checks, so a script can tell the two apart.
    QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
    QVERIFY2(run.errors.contains(expectedError), qPrintable(describe(run)));
}

void tst_SampleClient::certificateStepKeepsItsFilesOnASecondRun()
{
    // Needed before the loop: a file missing from both snapshots would give two default PkiFile
    // values, and those compare as equal.
    QCOMPARE(m_pkiAfterFirstRun.size(), pkiFileNames.size());
    const QHash<QString, PkiFile> afterSecondRun = pkiFiles(m_pki);
    for (const QString& name : pkiFileNames) {
        QVERIFY2(afterSecondRun.value(name) == m_pkiAfterFirstRun.value(name),
                 qPrintable(name + QStringLiteral(" changed on the second run.")));
        // Keys are for the owner alone and certificates may be read by others. The suffix also
        // matches ca-key.pem, so three of the six files need 0600. The message prints both modes
        // in base 8, as they are written here.
        const int expectedMode = name.endsWith(QLatin1String("-key.pem")) ? 0600 : 0644;
        QVERIFY2(afterSecondRun.value(name).mode == expectedMode,
                 qPrintable(QStringLiteral("%1 has mode %2, not %3.")
                                .arg(name)
                                .arg(afterSecondRun.value(name).mode, 0, 8)
                                .arg(expectedMode, 0, 8)));
    }
    QVERIFY(verifiesAgainstCa(m_pki, QStringLiteral("server.pem")));
    QVERIFY(verifiesAgainstCa(m_pki, QStringLiteral("client.pem")));
}

void tst_SampleClient::certificateStepRemakesWhatItsCaNoLongerVerifies_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QStringList>("remade");

    // Losing the server certificate costs only its own pair, so the CA and the client files have
    // to stay. Without the CA key nothing new can be signed by the old CA, so the whole set is
    // replaced.
    QTest::newRow("server certificate removed")
        << "server.pem" << QStringList { "server.pem", "server-key.pem" };
    QTest::newRow("CA key removed") << "ca-key.pem" << pkiFileNames;
}

void tst_SampleClient::certificateStepRemakesWhatItsCaNoLongerVerifies()
{
    QFETCH(QString, removed);
    QFETCH(QStringList, remade);

    // Works in a folder of its own, because the shared one is in use by the server and has to keep
    // its first state for the comparison above.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QVERIFY(makePki(directory.path()));
    const QHash<QString, PkiFile> before = pkiFiles(directory.path());
    QVERIFY(QFile::remove(directory.filePath(removed)));
    QVERIFY(makePki(directory.path()));

    const QHash<QString, PkiFile> after = pkiFiles(directory.path());
    for (const QString& name : pkiFileNames) {
        QVERIFY2(after.contains(name), qPrintable(name + QStringLiteral(" is missing.")));
        // Only the contents count as a change here, not time or mode. Comparing the result with
        // membership in remade checks both directions: the listed files must be new and the others
        // must have been kept.
        const bool changed = after.value(name).contents != before.value(name).contents;
        QVERIFY2(changed == remade.contains(name),
                 qPrintable(name
                            + (changed ? QStringLiteral(" was made anew.")
                                       : QStringLiteral(" was kept."))));
    }
    // Shows that old and new files still fit together. In the first row the client certificate was
    // kept, so it has to verify against the CA that signed the new server certificate.
    QVERIFY(verifiesAgainstCa(directory.path(), QStringLiteral("server.pem")));
    QVERIFY(verifiesAgainstCa(directory.path(), QStringLiteral("client.pem")));
}

void tst_SampleClient::callsOverTls_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("expectedExit");
    // Printed on standard error; empty: nothing is.
    QTest::addColumn<QStringList>("expectedErrors");
    // The start of the line the server logs for the refused connection; empty: none.
    QTest::addColumn<QString>("expectedLog");

    // Expected in two rows: without a CA option and with the CA of the other folder. The first of
    // them also expects the hint that names --ca-certificates.
    const QString untrusted = "The remote Calculator ended: Ssl socket error. The issuer "
                              "certificate of a locally looked up certificate could not be found";

    QTest::newRow("the listener's CA given")
        << "tls"
        << "127.0.0.1" << QStringList { "--ca-certificates", "%PKI%/ca.pem" } << 0 << QStringList()
        << QString();
    QTest::newRow("the listener's CA given, a host name of the certificate")
        << "tls"
        << "localhost" << QStringList { "--ca-certificates", "%PKI%/ca.pem" } << 0 << QStringList()
        << QString();
    QTest::newRow("no CA given")
        << "tls"
        << "127.0.0.1" << QStringList() << 1
        << QStringList { untrusted,
                         "The server's certificate is not issued by a CA that this client "
                         "trusts; name that CA with --ca-certificates." }
        << QString();
    QTest::newRow("another CA given")
        << "tls"
        << "127.0.0.1" << QStringList { "--ca-certificates", "%OTHER%/ca.pem" } << 1
        << QStringList { untrusted } << QString();
    QTest::newRow("a host name the certificate does not carry")
        << "wrongName"
        << "127.0.0.1" << QStringList { "--ca-certificates", "%PKI%/ca.pem" } << 1
        << QStringList { "The remote Calculator ended: Ssl socket error. The host name did not "
                         "match any of the valid hosts for this certificate" }
        << QString();
    // A listener that does not ask for a client certificate accepts the connection although the
    // one offered comes from another CA. The mutual row with the same options is refused, so the
    // difference lies in the listener.
    QTest::newRow("one-way, a client certificate of another CA")
        << "tls"
        << "127.0.0.1"
        << QStringList { "--ca-certificates",  "%PKI%/ca.pem",  "--certificate",
                         "%OTHER%/client.pem", "--private-key", "%OTHER%/client-key.pem" }
        << 0 << QStringList() << QString();
    QTest::newRow("mutual, a client certificate of the listener's CA")
        << "mutual"
        << "127.0.0.1"
        << QStringList { "--ca-certificates", "%PKI%/ca.pem",  "--certificate",
                         "%PKI%/client.pem",  "--private-key", "%PKI%/client-key.pem" }
        << 0 << QStringList() << QString();
    // When the server turns the client away, the client's own message is checked only up to its
    // fixed beginning. The exact cause is looked for in the server's log, as it is in the row
    // below.
    QTest::newRow("mutual, no client certificate")
        << "mutual"
        << "127.0.0.1" << QStringList { "--ca-certificates", "%PKI%/ca.pem" } << 1
        << QStringList { "The remote Calculator ended: " }
        << "Failed to establish encrypted connection. SSL handshake failed. The peer did not "
           "present any certificate.";
    QTest::newRow("mutual, a client certificate of another CA")
        << "mutual"
        << "127.0.0.1"
        << QStringList { "--ca-certificates",  "%PKI%/ca.pem",  "--certificate",
                         "%OTHER%/client.pem", "--private-key", "%OTHER%/client-key.pem" }
        << 1 << QStringList { "The remote Calculator ended: " }
        << "Failed to establish encrypted connection. SSL handshake failed. The issuer "
           "certificate of a locally looked up certificate could not be found.";
}

void tst_SampleClient::callsOverTls()
{
    QFETCH(QString, listener);
    QFETCH(QString, host);
    QFETCH(QStringList, options);
    QFETCH(int, expectedExit);
    QFETCH(QStringList, expectedErrors);
    QFETCH(QString, expectedLog);

    const quint16 port = m_tlsPorts.value(listener);
    const QString url = QStringLiteral("vorns://%1:%2/calculator").arg(host).arg(port);
    QStringList arguments { url, QStringLiteral("--timeout"), QStringLiteral("20") };
    for (const QString& option : qAsConst(options))
        arguments.append(withFolders(option));

    const ClientRun run = runClient(arguments);
    QVERIFY2(run.finished, qPrintable(describe(run)));
    QVERIFY2(run.exitCode == expectedExit, qPrintable(describe(run)));
    if (expectedExit == 0) {
        QVERIFY2(run.errors.isEmpty(), qPrintable(describe(run)));
        QCOMPARE(printedAnswers(run), everyAnswer(url));
        return;
    }
    // A refused connection must leave standard output empty, so not even the "Connected to" line
    // may appear.
    QVERIFY2(run.output.isEmpty(), qPrintable(describe(run)));
    for (const QString& error : qAsConst(expectedErrors))
        QVERIFY2(run.errors.contains(error), qPrintable(describe(run)));
    if (expectedLog.isEmpty())
        return;
    // Ties the log line to the listener. The words before the number and the full stop behind it
    // keep port 4001 from matching 14001 or 40011.
    const QString localPort = QStringLiteral("local port: %1.").arg(port);
    // Reads the log anew on each call, since the server is another process and may write its line
    // after the client has ended. The middle of the message is left unchecked. The two mutual rows
    // share a port, but their expected beginnings differ, so a line from one cannot satisfy the
    // other.
    const auto logged = [&] {
        const QStringList messages = logMessages(m_logFile);
        for (const QString& message : messages)
            if (message.startsWith(expectedLog) && message.endsWith(localPort))
                return true;
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        logged(),
        qPrintable(
            QStringLiteral("The server logged no \"%1\" for port %2.").arg(expectedLog).arg(port)),
        15000);
}

void tst_SampleClient::refusesUnusableTlsFilesAsACommandLineError_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expectedError");

    // The marker is still in this text. It is replaced in the option and in the expected message
    // alike, so both name the same path.
    const QString missing = "%PKI%/missing.pem";
    QTest::newRow("CA file missing")
        << QStringList { "--ca-certificates", missing }
        << "Cannot read the --ca-certificates file %PKI%/missing.pem: No such file or directory.";
    QTest::newRow("CA file holds a key")
        << QStringList { "--ca-certificates", "%PKI%/ca-key.pem" }
        << "The --ca-certificates file %PKI%/ca-key.pem holds no certificate in PEM or DER form.";
    QTest::newRow("certificate without key") << QStringList { "--certificate", "%PKI%/client.pem" }
                                             << "Give --certificate and --private-key together.";
    QTest::newRow("key without certificate")
        << QStringList { "--private-key", "%PKI%/client-key.pem" }
        << "Give --certificate and --private-key together.";
    QTest::newRow("certificate file missing")
        << QStringList { "--certificate", missing, "--private-key", "%PKI%/client-key.pem" }
        << "Cannot read the --certificate file %PKI%/missing.pem: No such file or directory.";
    // The certificate option is in order here, so the message has to be about the key file: a PEM
    // file that can be read but holds no key.
    QTest::newRow("key file holds a certificate")
        << QStringList { "--certificate", "%PKI%/client.pem", "--private-key", "%PKI%/client.pem" }
        << "The --private-key file %PKI%/client.pem holds no RSA, EC or DSA private key without a "
           "pass phrase, in PEM or DER form.";
}

void tst_SampleClient::refusesUnusableTlsFilesAsACommandLineError()
{
    QFETCH(QStringList, options);
    QFETCH(QString, expectedError);

    // The URL points to a listener that is up, so a wrong exit code cannot be blamed on an
    // unreachable server.
    QStringList arguments {
        QStringLiteral("vorns://127.0.0.1:%1/calculator").arg(m_tlsPorts.value("tls"))
    };
    for (const QString& option : qAsConst(options))
        arguments.append(withFolders(option));
    const ClientRun run = runClient(arguments);
    QVERIFY2(run.finished, qPrintable(describe(run)));
    QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
    QVERIFY2(run.output.isEmpty(), qPrintable(describe(run)));
    // Compared as a whole, unlike the connection failures, where a part is enough: the client must
    // print this one line and nothing else on standard error.
    QCOMPARE(run.errors, withFolders(expectedError) + QLatin1Char('\n'));
}

QTEST_GUILESS_MAIN(tst_SampleClient)
#include "tst_sampleclient.moc"
