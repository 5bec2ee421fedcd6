/*
 * Handles the Common group of the configuration file in three steps that must run in order.
 * addCommonConfigKeys() declares the keys to the parser, readCommonConfig() copies the values
 * found over the defaults without judging them, and validateCommonConfig() checks the result and
 * stops at the first problem. The helpers above them test single values against the file system,
 * the list of log levels and the core count of the current machine, so the same file can pass on
 * one host and fail on another.
 */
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

// Fills error only when it returns false.
bool isValidLogTo(const QString& logTo, QString& error)
{
    if (logTo.isEmpty()) {
        error = QStringLiteral(
            "Common option logTo must be equal to syslog, disable or it must be a file path.");
        return false;
    }
    // These words win over file names in any letter case, so a log file called "syslog" in the
    // current folder has to be written as "./syslog".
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

// Compares the whole word without regard to case: "warning" passes, "warn" does not.
bool isValidLogLevel(const QString& logLevel)
{
    static const char* const levels[] = { "Debug", "Info", "Warning", "Critical", "Fatal" };
    for (const char* level : levels) {
        if (logLevel.compare(QLatin1String(level), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isValidRemoteObjectsLib(const QString& remoteObjectsLib, QString& error)
{
    // The default is empty, so a configuration that leaves this key out fails here; in effect the
    // key is mandatory.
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
    // Being readable is not enough: the file also needs execute permission for the current user.
    if (!QFileInfo(file).isExecutable()) {
        error = QStringLiteral("Common option remoteObjectsLib has the invalid file path %1. File "
                               "is not executable.")
                    .arg(remoteObjectsLib);
        return false;
    }
    return true;
}

// An empty list passes, which is also the default. With four cores, "0" and "3" pass together,
// while "4" is out of range.
bool isValidWorkersAffinity(const QStringList& workersAffinity)
{
    QSet<uint> cores;
    for (const QString& entry : workersAffinity) {
        bool converted = false;
        const uint core = entry.toUInt(&converted, 10);
        // Parsing as unsigned decimal rejects "-1", "1.5" and an empty entry in one test.
        if (!converted)
            return false;
        const int coreCount = QThread::idealThreadCount();
        // The count is tested before the cast, because a negative one would become a huge unsigned
        // number and let any core through.
        if (coreCount < 1 || core >= uint(coreCount))
            return false;
        // Duplicates are compared as numbers, so "1" and "01" count as the same core.
        if (cores.contains(core))
            return false;
        cores.insert(core);
    }
    return true;
}

} // namespace

// Group, key name and type here must agree with the lookups in readCommonConfig(); a new key needs
// an entry in both.
void addCommonConfigKeys(ConfigFileParser& parser)
{
    parser.addStringKey(commonGroup, QByteArrayLiteral("logTo"), true);
    parser.addStringKey(commonGroup, QByteArrayLiteral("logLevel"), true);
    parser.addInt32Key(commonGroup, QByteArrayLiteral("maxLogFileSizeInBytes"));
    parser.addInt32Key(commonGroup, QByteArrayLiteral("maxPreviousLogFilesToKeep"));
    parser.addStringKey(commonGroup, QByteArrayLiteral("pidFile"), true);
    parser.addStringKey(commonGroup, QByteArrayLiteral("remoteObjectsLib"), false);
    parser.addInt32Key(commonGroup, QByteArrayLiteral("workerCount"));
    parser.addStringListKey(commonGroup, QByteArrayLiteral("workersAffinity"));
}

// A key written with its default value gives the same result as an absent key. Callers that must
// tell the two apart have to ask the parser, which is why validateCommonConfig() takes separate
// flags.
CommonConfig readCommonConfig(const ConfigFileParser& parser)
{
    CommonConfig config;
    const auto has = [&parser](const char* key) { return parser.contains(commonGroup, key); };
    if (has("logTo"))
        config.logTo = parser.getString(commonGroup, "logTo");
    if (has("logLevel"))
        config.logLevel = parser.getString(commonGroup, "logLevel");
    if (has("maxLogFileSizeInBytes"))
        config.maxLogFileSizeInBytes = parser.getInt(commonGroup, "maxLogFileSizeInBytes");
    if (has("maxPreviousLogFilesToKeep"))
        config.maxPreviousLogFilesToKeep = parser.getInt(commonGroup, "maxPreviousLogFilesToKeep");
    if (has("pidFile"))
        config.pidFile = parser.getString(commonGroup, "pidFile");
    if (has("remoteObjectsLib"))
        config.remoteObjectsLib = parser.getString(commonGroup, "remoteObjectsLib");
    if (has("workerCount"))
        config.workerCount = parser.getInt(commonGroup, "workerCount");
    if (has("workersAffinity"))
        config.workersAffinity = parser.getStringList(commonGroup, "workersAffinity");
    return config;
}

bool validateCommonConfig(const CommonConfig& config, bool workerCountGiven,
                          bool workersAffinityGiven, QString& error)
{
    // Clearing first means error is empty after a successful check, whatever it held before.
    error.clear();
    if (!isValidLogTo(config.logTo, error))
        return false;
    if (!isValidLogLevel(config.logLevel)) {
        error = QStringLiteral("Common option logLevel must be one of: Debug, Info, Warning, "
                               "Critical or Fatal.");
        return false;
    }
    if (config.maxLogFileSizeInBytes < 1) {
        error = QStringLiteral("Common option maxLogFileSizeInBytes must be a positive integer.");
        return false;
    }
    // Zero is accepted here, unlike for the file size above.
    if (config.maxPreviousLogFilesToKeep < 0) {
        error = QStringLiteral(
            "Common option maxPreviousLogFilesToKeep must be a non-negative integer.");
        return false;
    }
    // An empty pidFile means none was asked for, so the path test is skipped.
    if (!config.pidFile.isEmpty() && !canAppendTo(config.pidFile)) {
        error = QStringLiteral("Common option pidFile has the invalid file path %1. Failed to open "
                               "file.")
                    .arg(config.pidFile);
        return false;
    }
    if (!isValidRemoteObjectsLib(config.remoteObjectsLib, error))
        return false;
    // Accepts -1 and anything from 1 up; 0 and -2 fail. There is no upper limit tied to the core
    // count.
    if (config.workerCount == 0 || config.workerCount < -1) {
        error = QStringLiteral("Common option workerCount must be equal to -1 to use all cores by "
                               "default or a positive integer.");
        return false;
    }
    if (!isValidWorkersAffinity(config.workersAffinity)) {
        error = QStringLiteral("Common option workersAffinity must be an array of unique "
                               "non-negative integers less than the core count.");
        return false;
    }
    // Presence decides, not the value: a file with workerCount set to -1 and an affinity list is
    // refused, although -1 is also the default. As this test comes last, a bad value in either key
    // is reported before the clash.
    if (workerCountGiven && workersAffinityGiven) {
        error = QStringLiteral("Common options workerCount and workersAffinity are mutually "
                               "exclusive (only one of them must be defined).");
        return false;
    }
    return true;
}

} // namespace Vorn::Server
