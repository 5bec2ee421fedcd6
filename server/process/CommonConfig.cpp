#include "CommonConfig.h"

#include "ConfigFileParser.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Vorn::Server {

namespace {

const QByteArray commonGroup = QByteArrayLiteral("Common");

// Validation leaves the file system as it found it (a check run by root must not create or
// truncate anything): an existing file must open for appending, a missing one needs a folder in
// which the logger or the daemon start can create it.
bool canAppendTo(const QString& filePath)
{
    const QByteArray path = QFile::encodeName(filePath);
    // With neither O_CREAT nor O_TRUNC the open changes nothing on disk. O_NOCTTY keeps a terminal
    // path from becoming the controlling terminal.
    const int descriptor = ::open(path.constData(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::close(descriptor);
        return true;
    }
    // errno must be read before another call can overwrite it. Only a missing path goes on to the
    // folder test; a denied permission or a path naming a directory ends here.
    if (errno != ENOENT)
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
    // Creating an entry needs both write and search permission on the folder. If the folder is
    // missing too, access() fails and the path is refused, since parent folders are not assumed to
    // be created later.
    return ::access(folder.constData(), W_OK | X_OK) == 0;
}

bool isValidLogTo(const CommonConfig& config, QString& error)
{
    const QString& logTo = config.logTo;
    if (logTo.isEmpty()) {
        error = QStringLiteral(
            "Common option logTo must be equal to syslog, disable or it must be a file path.");
        return false;
    }
    if (logTo.compare(QLatin1String("syslog"), Qt::CaseInsensitive) == 0
        || logTo.compare(QLatin1String("disabled"), Qt::CaseInsensitive) == 0)
        return true;
    if (!canAppendTo(logTo)) {
        error = QStringLiteral("Common option logTo has the invalid file path %1. Failed to open "
                               "file.")
                    .arg(logTo);
        return false;
    }
    return true;
}

bool isValidLogLevel(const CommonConfig& config, QString& error)
{
    static const char* const levels[] = { "Debug", "Info", "Warning", "Critical", "Fatal" };
    for (const char* level : levels) {
        if (config.logLevel.compare(QLatin1String(level), Qt::CaseInsensitive) == 0)
            return true;
    }
    error = QStringLiteral("Common option logLevel must be one of: Debug, Info, Warning, "
                           "Critical or Fatal.");
    return false;
}

bool isValidPidFile(const CommonConfig& config, QString& error)
{
    if (config.pidFile.isEmpty() || canAppendTo(config.pidFile))
        return true;
    error = QStringLiteral("Common option pidFile has the invalid file path %1. Failed to open "
                           "file.")
                .arg(config.pidFile);
    return false;
}

bool isValidRemoteObjectsLib(const CommonConfig& config, QString& error)
{
    const QString& remoteObjectsLib = config.remoteObjectsLib;
    if (remoteObjectsLib.isEmpty()) {
        error = QStringLiteral(
            "Common option remoteObjectsLib must be a file path to the remote objects library.");
        return false;
    }
    QFile file(remoteObjectsLib);
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
        error = QStringLiteral("Common option remoteObjectsLib has the invalid file path %1. "
                               "Failed to open file.")
                    .arg(remoteObjectsLib);
        return false;
    }
    if (!QFileInfo(file).isExecutable()) {
        error = QStringLiteral("Common option remoteObjectsLib has the invalid file path %1. File "
                               "is not executable.")
                    .arg(remoteObjectsLib);
        return false;
    }
    return true;
}

bool isValidWorkersAffinity(const CommonConfig& config, QString& error)
{
    QSet<uint> cores;
    for (const QString& entry : config.workersAffinity) {
        bool converted = false;
        const uint core = entry.toUInt(&converted, 10);
        const int coreCount = QThread::idealThreadCount();
        if (!converted || coreCount < 1 || core >= uint(coreCount) || cores.contains(core)) {
            error = QStringLiteral("Common option workersAffinity must be an array of unique "
                                   "non-negative integers less than the core count.");
            return false;
        }
        cores.insert(core);
    }
    return true;
}

} // namespace

const ConfigFileKeyTable::Table<CommonConfig>& commonConfigKeys()
{
    static const ConfigFileKeyTable::Table<CommonConfig> table = {
        { "logTo", &CommonConfig::logTo, QStringLiteral("syslog"), IntegerRule::None, nullptr,
          &isValidLogTo },
        { "logLevel", &CommonConfig::logLevel, QStringLiteral("Warning"), IntegerRule::None,
          nullptr, &isValidLogLevel },
        { "maxLogFileSizeInBytes", &CommonConfig::maxLogFileSizeInBytes, 10000000,
          IntegerRule::Positive,
          "Common option maxLogFileSizeInBytes must be a positive integer." },
        { "maxPreviousLogFilesToKeep", &CommonConfig::maxPreviousLogFilesToKeep, 10,
          IntegerRule::NonNegative,
          "Common option maxPreviousLogFilesToKeep must be a non-negative integer." },
        { "pidFile", &CommonConfig::pidFile, QString(), IntegerRule::None, nullptr,
          &isValidPidFile },
        { "remoteObjectsLib", &CommonConfig::remoteObjectsLib, QVariant(), IntegerRule::None,
          nullptr, &isValidRemoteObjectsLib },
        { "workerCount", &CommonConfig::workerCount, -1, IntegerRule::PositiveOrMinusOne,
          "Common option workerCount must be equal to -1 to use all cores by default or a "
          "positive integer." },
        { "workersAffinity", &CommonConfig::workersAffinity, QStringList(), IntegerRule::None,
          nullptr, &isValidWorkersAffinity },
    };
    return table;
}

CommonConfig::CommonConfig()
{
    ConfigFileKeyTable::applyDefaults(commonConfigKeys(), *this);
}

void addCommonConfigKeys(ConfigFileParser& parser)
{
    ConfigFileKeyTable::registerKeys(commonConfigKeys(), commonGroup, parser);
}

CommonConfig readCommonConfig(const ConfigFileParser& parser)
{
    CommonConfig config;
    ConfigFileKeyTable::readKeys(commonConfigKeys(), commonGroup, parser, config);
    return config;
}

bool validateCommonConfig(const CommonConfig& config, bool workerCountGiven,
                          bool workersAffinityGiven, QString& error)
{
    error.clear();
    for (const ConfigFileKeyRow<CommonConfig>& row : commonConfigKeys()) {
        if (!ConfigFileKeyTable::checkKey(row, config, error))
            return false;
    }
    if (workerCountGiven && workersAffinityGiven) {
        error = QStringLiteral("Common options workerCount and workersAffinity are mutually "
                               "exclusive (only one of them must be defined).");
        return false;
    }
    return true;
}

} // namespace Vorn::Server
