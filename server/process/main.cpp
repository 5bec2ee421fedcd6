#include "CommandLineOptions.h"
#include "DaemonStart.h"
#include "InformationOutput.h"
#include "Logging.h"
#include "ServerStartup.h"

#include "ServerConfig.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdlib>

#include <unistd.h>

namespace {

// The application object does not exist yet, so the executable's folder is found through the
// kernel's link to it rather than QCoreApplication::applicationDirPath().
QString defaultConfigFilePath()
{
    const QFileInfo executable(QStringLiteral("/proc/self/exe"));
    const QString folder = QFileInfo(executable.symLinkTarget()).absolutePath();
    return QFileInfo(folder + QStringLiteral("/vorn-server.conf")).canonicalFilePath();
}

QString absoluteUnlessEmpty(const QString& path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

[[noreturn]] void fatal(const QString& message)
{
    qFatal("%s", qUtf8Printable(message));
    std::abort();
}

} // namespace

int main(int argc, char** argv)
{
    Vorn::Server::recordInitialUmask();
    Vorn::Server::installSyslogMessageHandler(30);

    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));

    const Vorn::Server::CommandLineOptions options(arguments);
    if (options.hasError()) {
        Vorn::Server::writeCommandLineError(options);
        return 1;
    }
    if (options.isInformationOption())
        return Vorn::Server::writeInformationOutput(options) ? 0 : 1;

    // Made absolute here because the daemon start changes the working directory to / before
    // the full parse reads the file.
    const QString configFilePath = options.hasConfigFile()
        ? absoluteUnlessEmpty(options.configFilePath())
        : defaultConfigFilePath();
    // A file that cannot be read at all ends the start here, with its own message.
    Vorn::Server::readConfigFileText(configFilePath);

    if (!options.runAsDaemon()) {
        const Vorn::Server::ServerConfig config = Vorn::Server::parseConfigFile(configFilePath);
        if (!Vorn::Server::isValidConfig(config))
            fatal(config.error);
        // No pid file in the foreground: it could overwrite the one of a running daemon.
        return Vorn::Server::runServer(argc, argv, config);
    }

    // The file is checked before anything forks or is created, with the daemon's working
    // directory, so that relative paths in it mean in the check what they mean in the daemon.
    if (chdir("/") != 0)
        fatal(QStringLiteral("Failed to change working directory to /"));
    const Vorn::Server::ServerConfig config = Vorn::Server::parseConfigFile(configFilePath);
    if (!Vorn::Server::isValidConfig(config)) {
        Vorn::Server::writeInvalidConfig(config);
        return 1;
    }
    Vorn::Server::startDaemon(config.common.pidFile);
    return Vorn::Server::runServer(argc, argv, config);
}
