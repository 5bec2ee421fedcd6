#pragma once

#include "ICommandLineOptions.h"

namespace Vorn::Server {

// The command line of vorn-server, parsed once at construction. After an error no option is in
// effect: every field is back at its value before parsing, and errorMessage() says what was wrong.
class CommandLineOptions : public ICommandLineOptions
{
public:
    explicit CommandLineOptions(const QStringList& arguments);

    bool isInformationOption() const override { return m_isInformationOption; }
    bool isConfigurationOption() const override { return m_isConfigurationOption; }
    bool runAsDaemon() const override { return m_runAsDaemon; }
    bool validateConfigFile() const override { return m_validateConfigFile; }
    const QString& validationFilePath() const override { return m_validationFilePath; }
    bool hasConfigFile() const override { return m_hasConfigFile; }
    const QString& configFilePath() const override { return m_configFilePath; }
    bool showCiphers() const override { return m_showCiphers; }
    bool showEllipticCurves() const override { return m_showEllipticCurves; }
    bool showCaCertificates() const override { return m_showCaCertificates; }
    bool showHelp() const override { return m_showHelp; }
    bool showVersion() const override { return m_showVersion; }
    bool hasError() const override { return m_hasError; }
    const QString& errorMessage() const override { return m_errorMessage; }
    // The same process-wide text for every record.
    const QString& usage() const override;

private:
    void parse();
    void setError(const QString& message);

    bool m_isInformationOption = false;
    bool m_isConfigurationOption = false;
    bool m_runAsDaemon = true;
    bool m_validateConfigFile = false;
    QString m_validationFilePath;
    bool m_hasConfigFile = false;
    QString m_configFilePath;
    bool m_showCiphers = false;
    bool m_showEllipticCurves = false;
    bool m_showCaCertificates = false;
    bool m_showHelp = false;
    bool m_showVersion = false;
    bool m_hasError = false;
    QString m_errorMessage;
};

} // namespace Vorn::Server
