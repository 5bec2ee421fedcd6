#pragma once

#include "ConfigFileKeyTable.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Vorn::Server {

// The values of the configuration file's Common group: logging, pid file, object library and
// worker settings. Values are kept exactly as written in the file, case included. Each field is
// named after its key; its type, default and check are its row of commonConfigKeys().
struct CommonConfig
{
    // Every field at its key's default.
    CommonConfig();

    QString logTo;
    QString logLevel;
    qint32 maxLogFileSizeInBytes;
    qint32 maxPreviousLogFilesToKeep;
    QString pidFile;
    QString remoteObjectsLib;
    // Validated and kept; the server runs one worker whatever these say.
    qint32 workerCount;
    QStringList workersAffinity;
};

// One row per Common key, in the order of registration and of the checks.
const ConfigFileKeyTable::Table<CommonConfig>& commonConfigKeys();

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
