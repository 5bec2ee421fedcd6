/*
 * Checks the vorn-server command line at two levels: CommandLineOptions built directly from
 * argument lists, and the real executable started as a child process, with its standard output and
 * exit code compared. The in-process rows reduce a parsed record to one string with describe() and
 * compare that string. The process tests write configuration files into temporary folders, start
 * the server with an information option or a command line it must refuse, and expect it to end by
 * itself. Data functions fill their tables before the matching test runs, and some also create the
 * files their rows point at. The expected usage text and the two message constants serve both
 * levels.
 */
#include "CommandLineOptions.h"
#include "ListenerConfig.h"
#include "ServerProcessFixture.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using Vorn::Server::CommandLineOptions;

namespace {

// A separate copy of the text, not taken from CommandLineOptions::usage(), so an unintended change
// there fails the comparisons. The last line carries its own newline; code that appends another
// one therefore expects an empty line after the text.
const char expectedUsage[]
    = "Usage: vorn-server [INFORMATION OPTION]\n"
      "  or:  vorn-server [CONFIGURATION OPTIONS]\n"
      "\n"
      "Options are of two types: information or configuration. Information options must not be "
      "combined with other information or configuration options. Configuration options can be "
      "combined.\n"
      "\n"
      "Information options:\n"
      "  -h, --help                         Show this message and exit.\n"
      "  -v, --version                      Show version and exit.\n"
      "  -c, --ciphers                      Show available ciphers for SSL connections and exit.\n"
      "  -e, --elliptic-curves              Show available elliptic curves for SSL connections "
      "and exit.\n"
      "  -s, --ca-certs                     Show default CA certificates for SSL connections and "
      "exit.\n"
      "  -t, --validate-conf-file <file>    Validate given configuration <file> and exit. If no "
      "<file> is given, validates configuration file located at the folder that contains the "
      "server executable.\n"
      "\n"
      "Configuration options:\n"
      "  -n, --no-daemon                    Do not run server as a daemon.\n"
      "  -f, --conf-file <file>             Uses <file> as server's configuration file.\n";

// Expected for two information options, as in "-v -h". One option of each kind, as in "-h -n",
// gives the next message instead.
const QString informationCombined
    = QStringLiteral("Invalid command line. Information options must not be combined.");
const QString informationWithConfiguration = QStringLiteral(
    "Invalid command line. Configuration and information options must not be combined.");

// Every field of the record that differs from its value before parsing, in a fixed order, so
// that a failure shows the whole state.
QString describe(const CommandLineOptions& options)
{
    // A record still in its initial state leaves this list empty and gives an empty string. A
    // field added to CommandLineOptions needs its own check here, or a wrong value in it passes
    // unseen.
    QStringList parts;
    if (options.isInformationOption())
        parts << QStringLiteral("information");
    if (options.isConfigurationOption())
        parts << QStringLiteral("configuration");
    // Running as a daemon is the initial state, so only its absence is listed.
    if (!options.runAsDaemon())
        parts << QStringLiteral("no-daemon");
    // Flag and path are checked together: "-t" with an empty value sets only the flag and still
    // gives "validate=", while a path left behind without its flag would show up too.
    if (options.validateConfigFile() || !options.validationFilePath().isEmpty())
        parts << QStringLiteral("validate=") + options.validationFilePath();
    if (options.hasConfigFile() || !options.configFilePath().isEmpty())
        parts << QStringLiteral("config=") + options.configFilePath();
    if (options.showCiphers())
        parts << QStringLiteral("ciphers");
    if (options.showEllipticCurves())
        parts << QStringLiteral("curves");
    if (options.showCaCertificates())
        parts << QStringLiteral("ca-certs");
    if (options.showHelp())
        parts << QStringLiteral("help");
    if (options.showVersion())
        parts << QStringLiteral("version");
    // Either half of an error is enough to be listed, so a flag without a message, or a message
    // without the flag, cannot pass as success.
    if (options.hasError() || !options.errorMessage().isEmpty())
        parts << QStringLiteral("error=") + options.errorMessage();
    return parts.join(QLatin1Char(' '));
}

// Builds what the server prints for a refused command line: the message on its own line, the usage
// text, then an empty line. Help output differs in that it starts with an empty line and has no
// message.
QString errorOutput(const QString& message)
{
    return message + QLatin1Char('\n') + QLatin1String(expectedUsage) + QLatin1Char('\n');
}

} // namespace

// A slot whose name ends in _data builds the table for the slot of the same name without that
// ending, and Qt Test runs the latter once for each row. Renaming one of such a pair without the
// other leaves the test without its rows.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parsesEachOptionAndRefusesCombinations_data();
    void parsesEachOptionAndRefusesCombinations();
    void usageTextIsTheFixedSixteenLines();
    void keepsTheArgumentsAsGiven();
    void printsInformationAndErrorsWithTheirExitStatus_data();
    void printsInformationAndErrorsWithTheirExitStatus();
    void validationLeavesTheFolderUnchanged();
    void validationReportsTheFirstFaultWithStatusOne_data();
    void validationReportsTheFirstFaultWithStatusOne();
    void listsTlsCapabilitiesUnderTheirHeadings_data();
    void listsTlsCapabilitiesUnderTheirHeadings();
    void listsTlsCapabilitiesInTheSameOrderOnEveryRun_data();
    void listsTlsCapabilitiesInTheSameOrderOnEveryRun();

private:
    // Shared by the data functions that write files and by the tests that read them. It lives as
    // long as the test object, so a path stored in a row is still valid when that row runs; a
    // folder local to a data function would be gone by then.
    QTemporaryDir m_directory;
};

void tst_CommandLine::parsesEachOptionAndRefusesCombinations_data()
{
    // Qt Test stores a string literal streamed into a row as a QString, so the column types must
    // be QString or QStringList here; a mismatch stops the test program.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    const QString error = QStringLiteral("error=");
    // An empty expectation means that no field moved from its initial value: daemon mode on, no
    // configuration file, no error.
    QTest::newRow("nothing runs as a daemon") << QStringList {} << QString();
    QTest::newRow("-h") << QStringList { "-h" } << "information help";
    QTest::newRow("--help") << QStringList { "--help" } << "information help";
    QTest::newRow("-v") << QStringList { "-v" } << "information version";
    QTest::newRow("--version") << QStringList { "--version" } << "information version";
    QTest::newRow("-c") << QStringList { "-c" } << "information ciphers";
    QTest::newRow("--ciphers") << QStringList { "--ciphers" } << "information ciphers";
    QTest::newRow("-e") << QStringList { "-e" } << "information curves";
    QTest::newRow("--elliptic-curves")
        << QStringList { "--elliptic-curves" } << "information curves";
    QTest::newRow("-s") << QStringList { "-s" } << "information ca-certs";
    QTest::newRow("--ca-certs") << QStringList { "--ca-certs" } << "information ca-certs";
    QTest::newRow("-t file") << QStringList { "-t", "a.conf" } << "information validate=a.conf";
    QTest::newRow("--validate-conf-file=file")
        << QStringList { "--validate-conf-file=a.conf" } << "information validate=a.conf";
    // An empty value still counts as a value: the option is accepted and validation is requested
    // with an empty path, rather than being refused for a missing value.
    QTest::newRow("-t with an empty value") << QStringList { "-t", "" } << "information validate=";
    QTest::newRow("-n") << QStringList { "-n" } << "configuration no-daemon";
    QTest::newRow("--no-daemon") << QStringList { "--no-daemon" } << "configuration no-daemon";
    QTest::newRow("-f file") << QStringList { "-f", "b.conf" } << "configuration config=b.conf";
    QTest::newRow("--conf-file file")
        << QStringList { "--conf-file", "b.conf" } << "configuration config=b.conf";
    QTest::newRow("-n with -f") << QStringList { "-n", "-f", "b.conf" }
                                << "configuration no-daemon config=b.conf";
    // Argument order must not matter. describe() lists no-daemon before config, so this row and
    // the one above expect the same string.
    QTest::newRow("-f with -n") << QStringList { "-f", "b.conf", "-n" }
                                << "configuration no-daemon config=b.conf";

    // From here on the expected string holds nothing but the error. A refused command line must
    // leave no option set, so the "-h" in "-h -n" may not show as "information help" beside the
    // message.
    QTest::newRow("-v with -h") << QStringList { "-v", "-h" } << error + informationCombined;
    QTest::newRow("-h with -c") << QStringList { "-h", "-c" } << error + informationCombined;
    QTest::newRow("-e with -s") << QStringList { "-e", "-s" } << error + informationCombined;
    QTest::newRow("-c with -t") << QStringList { "-c", "-t", "a.conf" }
                                << error + informationCombined;
    QTest::newRow("-t with -n") << QStringList { "-t", "a.conf", "-n" }
                                << error + informationWithConfiguration;
    QTest::newRow("-h with -n") << QStringList { "-h", "-n" }
                                << error + informationWithConfiguration;
    QTest::newRow("-v with -f") << QStringList { "-v", "-f", "b.conf" }
                                << error + informationWithConfiguration;
    // A repeated option is refused instead of letting the last value win. The two options that
    // take a file have different messages, so they need a row each.
    QTest::newRow("-f twice") << QStringList { "-f", "a.conf", "-f", "b.conf" }
                              << error
            + "Invalid command line. More than one configuration file to be validated was "
              "provided.";
    QTest::newRow("-t twice") << QStringList { "-t", "a.conf", "-t", "b.conf" }
                              << error
            + "Invalid command line. Provided multiple configuration files to be validated.";
    QTest::newRow("a stray word") << QStringList { "stray" }
                                  << error
            + "Invalid command line option. Unrecognized argument: stray";
    // Two stray words follow, but only the first is named in the message. The valid "-n" before
    // them leaves no trace in the record either.
    QTest::newRow("a stray word after -n")
        << QStringList { "-n", "stray", "other" }
        << error + "Invalid command line option. Unrecognized argument: stray";
    QTest::newRow("an unknown option")
        << QStringList { "-x" } << error + "Invalid command line options. Unknown option 'x'.";
    // Here "-f" is the last argument, so nothing is left to serve as its value.
    QTest::newRow("-f without its value")
        << QStringList { "-f" }
        << error + "Invalid command line options. Missing value after '-f'.";
}

void tst_CommandLine::parsesEachOptionAndRefusesCombinations()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    // The first element stands for the program name, as in argv. Without it the first option of
    // the row would take that place.
    arguments.prepend(QStringLiteral("vorn-server"));
    const CommandLineOptions options(arguments);
    QCOMPARE(describe(options), expected);
}

void tst_CommandLine::usageTextIsTheFixedSixteenLines()
{
    const CommandLineOptions options(QStringList { QStringLiteral("vorn-server") });
    QCOMPARE(options.usage(), QString::fromLatin1(expectedUsage));
    // The numbers are a second guard: if someone edits the server's text and expectedUsage
    // together, the comparison above still passes, but a changed length or line count fails here.
    QCOMPARE(options.usage().size(), 1067);
    QCOMPARE(options.usage().count(QLatin1Char('\n')), 16);

    // One text for the whole process.
    const CommandLineOptions other(QStringList { QStringLiteral("vorn-server"), "-h" });
    // Compares addresses, not contents, so usage() must return a reference to a shared object.
    // Returning a fresh string by value would not even compile here.
    QCOMPARE(&other.usage(), &options.usage());
}

void tst_CommandLine::keepsTheArgumentsAsGiven()
{
    // The stray word makes this command line invalid, yet arguments() must still return the
    // complete list, program name included.
    const QStringList arguments { QStringLiteral("vorn-server"), QStringLiteral("-n"),
                                  QStringLiteral("stray") };
    const CommandLineOptions options(arguments);
    QCOMPARE(options.arguments(), arguments);
}

void tst_CommandLine::printsInformationAndErrorsWithTheirExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedOutput");
    QTest::addColumn<int>("expectedStatus");

    // A failing QVERIFY returns from the data function at once, and Qt Test then reports the
    // failure without running the rows.
    QVERIFY(m_directory.isValid());
    const QString validConf = m_directory.filePath(QStringLiteral("valid.conf"));
    ServerProcess::Configuration configuration;
    configuration.port = 8765;
    configuration.logFile = QStringLiteral("syslog");
    QVERIFY(ServerProcess::writeFile(validConf, ServerProcess::configurationText(configuration)));
    // This path is deliberately not written to; the row for a missing file depends on its absence.
    const QString missingConf = m_directory.filePath(QStringLiteral("missing.conf"));
    const QString invalidConf = m_directory.filePath(QStringLiteral("invalid.conf"));
    // Only the port differs from the valid file, so the second file has a single fault: 0 lies
    // outside the range 1 to 65535 and leads to the port message expected below.
    configuration.port = 0;
    QVERIFY(ServerProcess::writeFile(invalidConf, ServerProcess::configurationText(configuration)));

    QTest::newRow("-h") << QStringList { "-h" }
                        << QString(QLatin1Char('\n') + QLatin1String(expectedUsage)
                                   + QLatin1Char('\n'))
                        << 0;
    QTest::newRow("-v") << QStringList { "-v" }
                        << QStringLiteral("vorn-server-startup 16593725752d5a3543ac\n") << 0;
    // A successful validation prints one line and no usage text. The status 0 matters as much as
    // the text, since a script would look at that alone.
    QTest::newRow("-t on a valid file")
        << QStringList { "-t", validConf } << "Successfully validated configuration file.\n"
        << 0;

    // A deploy script's "vorn-server -t -f FILE && restart" must not go on after any of these.
    QTest::newRow("-v with -h") << QStringList { "-v", "-h" } << errorOutput(informationCombined)
                                << 1;
    QTest::newRow("-t with -n") << QStringList { "-t", validConf, "-n" }
                                << errorOutput(informationWithConfiguration) << 1;
    QTest::newRow("a stray word")
        << QStringList { "stray" }
        << errorOutput(QStringLiteral("Invalid command line option. Unrecognized argument: stray"))
        << 1;
    QTest::newRow("an unknown option")
        << QStringList { "-x" }
        << errorOutput(QStringLiteral("Invalid command line options. Unknown option 'x'.")) << 1;
    QTest::newRow("-f without its value")
        << QStringList { "-f" }
        << errorOutput(QStringLiteral("Invalid command line options. Missing value after '-f'."))
        << 1;
    // Both options name the same valid file and are still refused, so it is the number of options
    // that counts, not whether the paths differ.
    QTest::newRow("two configuration files")
        << QStringList { "-f", validConf, "-f", validConf }
        << errorOutput(QStringLiteral("Invalid command line. More than one configuration file to "
                                      "be validated was provided."))
        << 1;
    // The path is filled in here, in the data function, so the test itself can compare the output
    // as a finished string.
    QTest::newRow("-t on a missing file")
        << QStringList { "-t", missingConf }
        << QStringLiteral("File is invalid. Failed to parse configuration file %1. Failed to open "
                          "file.\n")
               .arg(missingConf)
        << 1;
    QTest::newRow("-t on an invalid file")
        << QStringList { "-t", invalidConf }
        << QStringLiteral("File is invalid. Failed to parse configuration file %1. Failed to read "
                          "listener group. Key port must have as value an integer between 1 and "
                          "65535 inclusive.\n")
               .arg(invalidConf)
        << 1;
    // With an empty path the message has nothing between "file" and the full stop, hence the odd
    // "file . Failed".
    QTest::newRow("-t with an empty value")
        << QStringList { "-t", "" }
        << "File is invalid. Failed to parse configuration file . Failed to open file.\n"
        << 1;
}

void tst_CommandLine::printsInformationAndErrorsWithTheirExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedOutput);
    QFETCH(int, expectedStatus);

    QProcess server;
    server.start(ServerProcess::executable(), arguments);
    // The wait returns false both when the program cannot be started and when it is still running
    // after 30 seconds. In the second case the QProcess destructor kills it as the test returns,
    // so no server is left behind.
    QVERIFY2(server.waitForFinished(30000), "vorn-server did not end by itself.");
    // Checked before the exit code, because that code means something only after a normal exit; a
    // crash must not be taken for a plain status.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(server.readAllStandardOutput()), expectedOutput);
    QCOMPARE(server.exitCode(), expectedStatus);
}

// Validation may run as root on a production file: it must neither create nor truncate the log
// and pid files the configuration names.
void tst_CommandLine::validationLeavesTheFolderUnchanged()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString existingLog = folder.filePath(QStringLiteral("existing.log"));
    QVERIFY(ServerProcess::writeFile(existingLog, "earlier lines\n"));
    const QString conf = folder.filePath(QStringLiteral("server.conf"));

    // Two passes with different risks: new.log does not exist and must not appear, while
    // existing.log has content that must survive. The pid file is absent in both passes, so
    // creating it fails either one.
    for (const QString& logFile : { folder.filePath(QStringLiteral("new.log")), existingLog }) {
        ServerProcess::Configuration configuration;
        configuration.port = 8765;
        configuration.logFile = logFile;
        configuration.pidFile = folder.filePath(QStringLiteral("server.pid"));
        QVERIFY(ServerProcess::writeFile(conf, ServerProcess::configurationText(configuration)));
        // Taken after server.conf is written, so the configuration file is in both lists. QDir
        // sorts entries by name by default, which makes the two lists comparable.
        const QStringList before = QDir(folder.path()).entryList(QDir::Files);

        QProcess server;
        server.start(ServerProcess::executable(), { QStringLiteral("-t"), conf });
        QVERIFY(server.waitForFinished(30000));
        QCOMPARE(server.readAllStandardOutput(),
                 QByteArray("Successfully validated configuration file.\n"));
        QCOMPARE(server.exitCode(), 0);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), before);
        // The folder listing cannot show a truncated file, so the content is read back as well. In
        // the first pass this confirms that a log file the configuration does not name is left
        // alone.
        QFile log(existingLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("earlier lines\n"));
    }
}

void tst_CommandLine::validationReportsTheFirstFaultWithStatusOne_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expectedError");

    QVERIFY(m_directory.isValid());
    const QString certificate = m_directory.filePath(QStringLiteral("certificate.pem"));
    const QString key = m_directory.filePath(QStringLiteral("key.pem"));
    // Creates the pair only if the certificate is not there yet. Certificate and key belong
    // together, so they are generated in one call.
    if (!QFile::exists(certificate))
        QVERIFY(ServerProcess::generateCertificate(certificate, key));
    // These fragments are joined into one file, and the order decides which group a key joins: a
    // line added right after common belongs to [Common], one added after listener belongs to
    // [Listener.a].
    const QByteArray common
        = "[Common]\nremoteObjectsLib = " + ServerProcess::sampleObjectsLibrary().toUtf8() + "\n";
    const QByteArray listener = "[Listener.a]\naddress = 127.0.0.1\nport = 8080\n";
    const QByteArray tls
        = "certificate = " + certificate.toUtf8() + "\nprivateKey = " + key.toUtf8() + "\n";
    const QString missingFolder = m_directory.filePath(QStringLiteral("no/such/folder"));
    QString combination = QStringLiteral(
        "Listeners have an invalid combination of addresses and ports. Address and port "
        "combination must be unique among endpoints. Ports associated with any ipv4 (0.0.0.0) or "
        "any ipv6 (::) addresses cannot be associated with other ipv4/ipv6 addresses.");
    // The server's message depends on how the machine handles IPv6, so the expectation asks the
    // same function the server library offers. A fixed text would fail on one of the two kinds of
    // system.
    if (!Vorn::Server::isIpv6OnlyStack())
        combination += QStringLiteral(
            " This system is running in dual-stack mode (/proc/sys/net/ipv6/bindv6only has value "
            "0). Thus, ports associated with any ipv6 (::) cannot be associated with others "
            "addresses, including ipv4 ones.");
    // The %1 stays open until the test knows the name of the configuration file and fills it in
    // with arg().
    const QString prefix = QStringLiteral("Failed to parse configuration file %1. ");

    QTest::newRow("unknown cipher") << common + listener + tls + "ciphers = NONE-SUCH\n"
                                    << prefix
            + "Listener option ciphers has invalid value "
              "NONE-SUCH.";
    QTest::newRow("unknown elliptic curve")
        << common + listener + tls + "ellipticCurves = flat\n"
        << prefix + "Listener option ellipticCurves has invalid value flat.";
    QTest::newRow("one address in two forms")
        << common + listener + "[Listener.b]\naddress = 127.1\nport = 8080\n"
        << prefix + combination;
    // In an INI group name %61 stands for the character with hexadecimal code 61, the letter a, so
    // the group repeats Listener.a. The later arg() call fills only the lowest numbered marker,
    // %1, and leaves %61 in the message as it is.
    QTest::newRow("one group in two spellings")
        << common + listener + "[Listener.%61]\ncompress = true\n"
        << QStringLiteral("Failed to parse config file %1. Group name Listener.%61 appeared more "
                          "than once. Only 'Common' and names starting with 'Listener.' are "
                          "valid. Group names are case sensitive and must be unique.");
    // Groups are checked in file order. Sorted by name, Listener.a would come before Listener.z
    // and its address would be reported first, which is not what this row expects.
    QTest::newRow("faults in two groups, the first in the file")
        << common + "[Listener.z]\naddress = 127.0.0.1\nport = 8080\nmaxConnections = 0\n"
            + "[Listener.a]\naddress = any\nport = 8081\n"
        << prefix
            + "Listener option maxConnections must be a positive integer or equal to -1 to "
              "disable limits on number of connections.";
    // The inner arg() binds to the literal before the addition takes place, so it replaces only
    // the %1 in front of "/server.log". The %1 in prefix remains for the test to fill.
    QTest::newRow("log file in a missing folder")
        << common + "logTo = " + missingFolder.toUtf8() + "/server.log\n" + listener
        << prefix
            + QStringLiteral("Common option logTo has the invalid file path %1/server.log. Failed "
                             "to open file.")
                  .arg(missingFolder);
    QTest::newRow("pid file in a missing folder")
        << common + "pidFile = " + missingFolder.toUtf8() + "/server.pid\n" + listener
        << prefix
            + QStringLiteral("Common option pidFile has the invalid file path %1/server.pid. "
                             "Failed to open file.")
                  .arg(missingFolder);
}

void tst_CommandLine::validationReportsTheFirstFaultWithStatusOne()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expectedError);

    // The row's tag becomes the file name, which gives each row a file of its own. A tag must
    // therefore not contain a slash, which would point into a folder that does not exist.
    const QString conf
        = m_directory.filePath(QStringLiteral("%1.conf").arg(QTest::currentDataTag()));
    QVERIFY(ServerProcess::writeFile(conf, content));
    QProcess server;
    server.start(ServerProcess::executable(), { QStringLiteral("-t"), conf });
    QVERIFY2(server.waitForFinished(30000), "vorn-server did not end by itself.");
    // The configuration path is known only now and replaces the %1 that the expectation still
    // holds. One sentence is expected even for the file with two faults.
    QCOMPARE(QString::fromUtf8(server.readAllStandardOutput()),
             QStringLiteral("File is invalid. ") + expectedError.arg(conf) + QLatin1Char('\n'));
    QCOMPARE(server.exitCode(), 1);
}

void tst_CommandLine::listsTlsCapabilitiesUnderTheirHeadings_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("heading");

    QTest::newRow("ciphers") << "-c"
                             << "Available ciphers:";
    QTest::newRow("elliptic curves") << "-e"
                                     << "Available curves:";
    QTest::newRow("CA certificates") << "-s"
                                     << "Available certificates:";
}

void tst_CommandLine::listsTlsCapabilitiesUnderTheirHeadings()
{
    QFETCH(QString, option);
    QFETCH(QString, heading);

    QProcess server;
    server.start(ServerProcess::executable(), { option });
    QVERIFY2(server.waitForFinished(30000), "vorn-server did not end by itself.");
    QCOMPARE(server.exitCode(), 0);
    const QString output = QString::fromUtf8(server.readAllStandardOutput());
    // Must hold before the last element is dropped below: without a final newline, removeLast()
    // would discard a real line. On failure only the last 200 characters are shown, as the lists
    // can be long.
    QVERIFY2(output.endsWith(QLatin1Char('\n')), qPrintable(output.right(200)));
    QStringList lines = output.split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives "a", "b" and an empty string; the last one is no line of the output
    // and goes.
    lines.removeLast();
    QCOMPARE(lines.value(0), heading);
    // Starts at 1 because the heading is not indented. The size check rejects a line that consists
    // of the four spaces alone.
    for (int index = 1; index < lines.size(); ++index) {
        const QString& line = lines.at(index);
        // Certificates are separated by empty lines; every other line is indented by four.
        QVERIFY2(line.isEmpty() || (line.startsWith(QLatin1String("    ")) && line.size() > 4),
                 qPrintable(QStringLiteral("Line %1: '%2'").arg(index).arg(line)));
    }
    // Only ciphers must have at least one entry. For curves and certificates the heading on its
    // own passes, because what they list depends on the machine.
    if (option == QLatin1String("-c"))
        QVERIFY2(lines.size() > 1, "No cipher listed.");
}

void tst_CommandLine::listsTlsCapabilitiesInTheSameOrderOnEveryRun_data()
{
    // Reuses the same three options. The heading column comes along too, but the order test
    // fetches only the option.
    listsTlsCapabilitiesUnderTheirHeadings_data();
}

void tst_CommandLine::listsTlsCapabilitiesInTheSameOrderOnEveryRun()
{
    QFETCH(QString, option);

    // Each run hashes with a seed of its own, which must not show in the output.
    QByteArray first;
    // The first run supplies the reference and the other two are compared with it byte by byte. A
    // new process each time is essential, since repeating the listing within one process would use
    // the same hash seed.
    for (int run = 0; run < 3; ++run) {
        QProcess server;
        server.start(ServerProcess::executable(), { option });
        QVERIFY2(server.waitForFinished(30000), "vorn-server did not end by itself.");
        QCOMPARE(server.exitCode(), 0);
        const QByteArray output = server.readAllStandardOutput();
        if (run == 0)
            first = output;
        else
            QVERIFY2(output == first, qPrintable(QStringLiteral("run %1 differs").arg(run)));
    }
    // Applies to certificates alone: each fingerprint may be listed once. The runs were equal, so
    // checking the first output covers all three.
    if (option == QLatin1String("-s")) {
        const QStringList fingerprints = QString::fromUtf8(first)
                                             .split(QLatin1Char('\n'))
                                             .filter(QStringLiteral("SHA-256 Fingerprint: "));
        // A set drops duplicates, so three lines with one repeated give 3 against 2 and fail. With
        // no certificates both sizes are 0 and the check passes.
        QCOMPARE(fingerprints.size(),
                 QSet<QString>(fingerprints.begin(), fingerprints.end()).size());
    }
}

// The waits on child processes block by themselves, so no GUI application is needed. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
