#pragma once

#include <QString>
#include <QStringList>

namespace Vorn::Server {

// What the program entry reads from its command line. Information options end the program after
// their output and admit no other option; configuration options may be combined.
class ICommandLineOptions
{
public:
    // The arguments as given, the program name first.
    explicit ICommandLineOptions(const QStringList& arguments);
    virtual ~ICommandLineOptions();

    const QStringList& arguments() const { return m_arguments; }

    virtual bool isInformationOption() const = 0;
    virtual bool isConfigurationOption() const = 0;
    virtual bool runAsDaemon() const = 0;
    virtual bool validateConfigFile() const = 0;
    virtual const QString& validationFilePath() const = 0;
    virtual bool hasConfigFile() const = 0;
    virtual const QString& configFilePath() const = 0;
    virtual bool showCiphers() const = 0;
    virtual bool showEllipticCurves() const = 0;
    virtual bool showCaCertificates() const = 0;
    virtual bool showHelp() const = 0;
    virtual bool showVersion() const = 0;
    virtual bool hasError() const = 0;
    virtual const QString& errorMessage() const = 0;
    virtual const QString& usage() const = 0;

private:
    QStringList m_arguments;
};

} // namespace Vorn::Server
