/*
 * Turns the argument list into flags and file paths, and supplies the help text. The constructor
 * hands the list to the base class and runs parse(), so the accessors have their final answers
 * once construction ends. parse() registers the option table with a Qt parser, rejects malformed
 * input, then looks up the options in a fixed order, using m_isInformationOption as the running
 * record of conflicts. Failures go through setError(), which undoes whatever the earlier steps
 * stored.
 */
#include "CommandLineOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QLatin1String>

namespace Vorn::Server {

namespace {

// Each array element becomes one line ending in a newline, and an empty string gives a blank line.
// Adjacent literals with no comma between them join into one line, so a dropped comma silently
// merges two entries. The text is separate from registeredOptions: an option added there does not
// appear here by itself.
QString buildUsage()
{
    const char* const lines[] = {
        "Usage: vorn-server [INFORMATION OPTION]",
        "  or:  vorn-server [CONFIGURATION OPTIONS]",
        "",
        "Options are of two types: information or configuration. Information options must not be "
        "combined with other information or configuration options. Configuration options can be "
        "combined.",
        "",
        "Information options:",
        "  -h, --help                         Show this message and exit.",
        "  -v, --version                      Show version and exit.",
        "  -c, --ciphers                      Show available ciphers for SSL connections and exit.",
        "  -e, --elliptic-curves              Show available elliptic curves for SSL connections "
        "and exit.",
        "  -s, --ca-certs                     Show default CA certificates for SSL connections and "
        "exit.",
        "  -t, --validate-conf-file <file>    Validate given configuration <file> and exit. If no "
        "<file> is given, validates configuration file located at the folder that contains the "
        "server executable.",
        "",
        "Configuration options:",
        "  -n, --no-daemon                    Do not run server as a daemon.",
        "  -f, --conf-file <file>             Uses <file> as server's configuration file.",
    };
    QString usage;
    for (const char* line : lines) {
        usage += QLatin1String(line);
        usage += QLatin1Char('\n');
    }
    return usage;
}

struct OptionNames
{
    // parse() looks options up by this short name, so changing one here means changing it there
    // too.
    const char* shortName;
    const char* longName;
    // Null makes the option a plain switch; a name makes the parser demand a value after it.
    const char* valueName;
    const char* description;
};

// A new row only makes the parser accept the option. To have an effect it also needs a branch, or
// an entry in the switch table, inside parse().
const OptionNames registeredOptions[] = {
    { "h", "help", nullptr, "Shows this message." },
    { "v", "version", nullptr, "Shows server version." },
    { "c", "ciphers", nullptr, "Available ciphers for SSL connections." },
    { "e", "elliptic-curves", nullptr, "Available elliptic curves for SSL connections." },
    { "s", "ca-certs", nullptr, "Default CA certificates for SSL connections." },
    { "t", "validate-conf-file", "file",
      "Validates given configuration <file>. If no file is given, validates configuration file "
      "located at server's binary folder." },
    { "n", "no-daemon", nullptr, "Do not run server as a daemon." },
    { "f", "conf-file", "file", "Uses <file> as server's configuration file." },
};

} // namespace

CommandLineOptions::CommandLineOptions(const QStringList& arguments)
    : ICommandLineOptions(arguments)
{
    parse();
}

const QString& CommandLineOptions::usage() const
{
    // A function-local static is initialised once, thread-safely, on first use.
    static const QString text = buildUsage();
    return text;
}

// With no options given, none of the branches below runs and the field defaults stand: daemon
// mode, no configuration file, neither option kind set.
void CommandLineOptions::parse()
{
    QCommandLineParser parser;
    for (const OptionNames& names : registeredOptions) {
        const QStringList optionNames { QLatin1String(names.shortName),
                                        QLatin1String(names.longName) };
        const QString description = QLatin1String(names.description);
        const QCommandLineOption option = names.valueName
            ? QCommandLineOption(optionNames, description, QLatin1String(names.valueName))
            : QCommandLineOption(optionNames, description);
        // addOption() refuses a name that is already registered, so this catches a clash inside
        // the table, not a mistake by the user.
        if (!parser.addOption(option)) {
            setError(QStringLiteral("Invalid command line options given to command line parser."));
            return;
        }
    }

    // Unlike process(), parse() reports a problem through its result instead of ending the
    // program. Qt takes the first list element as the program name and does not treat it as an
    // option. A value option at the end without its value, such as a lone -f, fails here.
    if (!parser.parse(arguments())) {
        setError(QStringLiteral("Invalid command line options. %1").arg(parser.errorText()));
        return;
    }
    // Free-standing words are not accepted: "vorn-server extra" fails and the message names
    // "extra".
    if (!parser.positionalArguments().isEmpty()) {
        setError(QStringLiteral("Invalid command line option. Unrecognized argument: %1")
                     .arg(parser.positionalArguments().constFirst()));
        return;
    }
    if (!parser.unknownOptionNames().isEmpty()) {
        setError(QStringLiteral("Invalid command line option. Unrecognized argument: %1")
                     .arg(parser.unknownOptionNames().constFirst()));
        return;
    }

    const QString informationCombined
        = QStringLiteral("Invalid command line. Information options must not be combined.");
    const QString configurationWithInformation = QStringLiteral(
        "Invalid command line. Configuration and information options must not be combined.");

    // Looking up the short name also finds the long form. Help is examined first, so no conflict
    // test is needed here; a second information option is caught by its own test further down.
    if (parser.isSet(QStringLiteral("h"))) {
        m_isInformationOption = true;
        m_showHelp = true;
    }

    // Pointers to members let one loop serve the switches that differ only in the flag they set.
    const struct
    {
        const char* name;
        bool CommandLineOptions::*flag;
    } plainInformationOptions[] = {
        { "v", &CommandLineOptions::m_showVersion },
        { "c", &CommandLineOptions::m_showCiphers },
        { "e", &CommandLineOptions::m_showEllipticCurves },
        { "s", &CommandLineOptions::m_showCaCertificates },
    };
    for (const auto& option : plainInformationOptions) {
        if (!parser.isSet(QLatin1String(option.name)))
            continue;
        // For "-v -c", the v row sets m_isInformationOption and the c row then fails here. "-v -v"
        // passes, because isSet() is asked once per row.
        if (m_isInformationOption) {
            setError(informationCombined);
            return;
        }
        m_isInformationOption = true;
        this->*option.flag = true;
    }

    if (parser.isSet(QStringLiteral("t"))) {
        if (m_isInformationOption) {
            setError(informationCombined);
            return;
        }
        m_isInformationOption = true;
        const QStringList values = parser.values(QStringLiteral("t"));
        if (values.isEmpty()) {
            setError(QStringLiteral(
                "Invalid command line. The configuration file to be validated was not provided."));
            return;
        }
        // Repeating the option collects its values, so "-t a.conf -t b.conf" arrives as two and is
        // refused rather than one being picked.
        if (values.size() > 1) {
            setError(QStringLiteral(
                "Invalid command line. Provided multiple configuration files to be validated."));
            return;
        }
        m_validateConfigFile = true;
        m_validationFilePath = values.constFirst();
    }

    // The configuration branches must stay after the information ones, which do not look at
    // m_isConfigurationOption. This order is what catches "-n -v" however the user arranged it. -n
    // and -f test only for information options, so they can be combined.
    if (parser.isSet(QStringLiteral("n"))) {
        if (m_isInformationOption) {
            setError(configurationWithInformation);
            return;
        }
        m_isConfigurationOption = true;
        m_runAsDaemon = false;
    }

    if (parser.isSet(QStringLiteral("f"))) {
        if (m_isInformationOption) {
            setError(configurationWithInformation);
            return;
        }
        m_isConfigurationOption = true;
        const QStringList values = parser.values(QStringLiteral("f"));
        if (values.isEmpty()) {
            setError(
                QStringLiteral("Invalid command line. A configuration file was not provided."));
            return;
        }
        if (values.size() > 1) {
            setError(QStringLiteral("Invalid command line. More than one configuration file to be "
                                    "validated was provided."));
            return;
        }
        m_hasConfigFile = true;
        m_configFilePath = values.constFirst();
    }
}

// Must reset every option field to its initialiser in the class, so a new field needs a line here.
// parse() has to return straight after calling this, or a later branch could set options again
// beside the error.
void CommandLineOptions::setError(const QString& message)
{
    m_isInformationOption = false;
    m_isConfigurationOption = false;
    m_runAsDaemon = true;
    m_validateConfigFile = false;
    m_validationFilePath.clear();
    m_hasConfigFile = false;
    m_configFilePath.clear();
    m_showCiphers = false;
    m_showEllipticCurves = false;
    m_showCaCertificates = false;
    m_showHelp = false;
    m_showVersion = false;
    m_hasError = true;
    m_errorMessage = message;
}

} // namespace Vorn::Server
