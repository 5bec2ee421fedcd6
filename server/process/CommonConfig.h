#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Vorn::Server {

class ConfigFileParser;

// The values of the configuration file's Common group: logging, pid file, object library and
// worker settings. Values are kept exactly as written in the file, case included.
struct CommonConfig
{
    QString logTo = QStringLiteral("syslog");
    QString logLevel = QStringLiteral("Warning");
    qint32 maxLogFileSizeInBytes = 10000000;
    qint32 maxPreviousLogFilesToKeep = 10;
    QString pidFile;
    QString remoteObjectsLib;
    // Validated and kept; the server runs one worker whatever these say.
    qint32 workerCount = -1;
    QStringList workersAffinity;
};

// Registers the Common group's keys with the parser, in their fixed order.
void addCommonConfigKeys(ConfigFileParser& parser);

// The defaults, overridden by every key the file holds. The parser must have read its keys.
CommonConfig readCommonConfig(const ConfigFileParser& parser);

// Checks the values in their fixed order; on false, error holds the first problem's sentence
// (without the file prefix). workerCountGiven and workersAffinityGiven tell whether the file
// holds those keys at all, since the two keys exclude each other whatever their values.
bool validateCommonConfig(const CommonConfig& config, bool workerCountGiven,
                          bool workersAffinityGiven, QString& error);

} // namespace Vorn::Server
