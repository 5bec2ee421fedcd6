#include "CommandLineOptions.h"
#include "DaemonStart.h"
#include "InformationOutput.h"
#include "Logging.h"
#include "ServerStartup.h"

#include <QFileInfo>
#include <QStringList>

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

} // namespace

int main(int argc, char** argv)
{
    Vorn::Server::installSyslogMessageHandler(30);

    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));

    const Vorn::Server::CommandLineOptions options(arguments);
    if (options.hasError()) {
        Vorn::Server::writeCommandLineError(options);
        return 0;
    }
    if (options.isInformationOption()) {
        Vorn::Server::writeInformationOutput(options);
        return 0;
    }

    // Made absolute here because the daemon start changes the working directory to / before
    // the full parse reads the file again.
    const QString configFilePath = options.hasConfigFile()
        ? absoluteUnlessEmpty(options.configFilePath())
        : defaultConfigFilePath();
    const QString pidFilePath = Vorn::Server::readPidFilePath(configFilePath);
    if (options.runAsDaemon())
        Vorn::Server::startDaemon(pidFilePath);
    return Vorn::Server::runServer(argc, argv, configFilePath, pidFilePath);
}
