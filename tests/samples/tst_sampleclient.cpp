/*
 * Runs the sample client as a separate process against a live server and judges it by exit code,
 * standard output and error text. The server is started once, on a free loopback port, before the
 * first test and is stopped after the last, so the tests share one process and one port. Each test
 * builds a URL, passes it to the client helper, and checks the collected result; failed checks on
 * the run itself print the client's complete output.
 */
#include "ListeningProcess.h"
#include "ServerProcessFixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ServerProcess;

namespace {

struct ClientRun
{
    bool finished = false;
    // -1 marks a client that crashed, so it cannot pass for the 0 or 1 that the tests expect.
    int exitCode = -1;
    QString output;
    QString errors;
};

ClientRun runClient(const QStringList& arguments)
{
    QProcess client;
    client.start(QStringLiteral(VORN_SAMPLE_CLIENT_EXECUTABLE), arguments);
    ClientRun run;
    // Also false when the program could not be started. Check `finished` before `exitCode`,
    // because an exit code means nothing until the process has ended.
    run.finished = client.waitForFinished(30000);
    if (!run.finished)
        client.kill();
    run.exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    run.output = QString::fromUtf8(client.readAllStandardOutput());
    run.errors = QString::fromUtf8(client.readAllStandardError());
    return run;
}

QString describe(const ClientRun& run)
{
    // The last arg() call takes both texts at once, so a "%3" printed by the client is not
    // replaced by its error output.
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(run.output, run.errors);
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

private:
    QString calculatorUrl(const QString& path = QStringLiteral("/calculator")) const;

    // Declared before m_server and therefore destroyed after it, so the directory outlives the
    // process that logs into it.
    QTemporaryDir m_directory;
    QProcess m_server;
    quint16 m_port = 0;
};

void tst_SampleClient::initTestCase()
{
    QVERIFY(m_directory.isValid());
    Configuration configuration;
    configuration.port = freePort();
    QVERIFY(configuration.port != 0);
    configuration.logFile = m_directory.filePath(QStringLiteral("server.log"));
    const QString configPath = m_directory.filePath(QStringLiteral("server.conf"));
    QVERIFY(writeFile(configPath, configurationText(configuration)));

    m_server.setProcessChannelMode(QProcess::ForwardedChannels);
    m_server.start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), configPath });
    // start() returns before the server accepts connections; without this wait the first client
    // could be refused.
    QVERIFY2(waitUntilListening(m_server, configuration.port), "vorn-server does not listen.");
    m_port = configuration.port;
}

void tst_SampleClient::cleanupTestCase()
{
    // True when the setup stopped before the start, or when the server ended by itself.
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

void tst_SampleClient::callsTheCalculatorAndExitsWithZero()
{
    const ClientRun run = runClient({ calculatorUrl() });
    QVERIFY2(run.finished, qPrintable(describe(run)));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY2(run.errors.isEmpty(), qPrintable(describe(run)));

    // The sum first; the accumulated value's signal and accumulate's answer in either order.
    QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // value() gives an empty string for a missing line, so output that is too short fails the
    // comparison instead of asserting.
    QCOMPARE(lines.value(0), QStringLiteral("Connected to %1.").arg(calculatorUrl()));
    QCOMPARE(lines.value(1), QStringLiteral("add(2, 3) = 5"));
    lines = lines.mid(2);
    lines.sort();
    QCOMPARE(lines, QStringList({ "accumulate(2) done.", "valueChanged(42)" }));
}

void tst_SampleClient::printsTheFailureAndExitsNonZero_data()
{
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

    QString argument = url;
    // A leading slash is a path on the running server, an empty URL becomes a port just found
    // free, and other text goes to the client unchanged.
    if (url.startsWith(QLatin1Char('/')))
        argument = calculatorUrl(url);
    else if (url.isEmpty())
        argument = QStringLiteral("vorn://127.0.0.1:%1/calculator").arg(freePort());

    const ClientRun run
        = runClient({ argument, QStringLiteral("--timeout"), QStringLiteral("20") });
    QVERIFY2(run.finished, qPrintable(describe(run)));
    // Exactly 1, so a crash, recorded as -1, does not count as a reported failure.
    QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
    QVERIFY2(run.errors.contains(expectedError), qPrintable(describe(run)));
}

QTEST_GUILESS_MAIN(tst_SampleClient)
#include "tst_sampleclient.moc"
