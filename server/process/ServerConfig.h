#pragma once

#include "CommonConfig.h"
#include "ListenerConfig.h"

#include <QList>
#include <QString>

namespace Vorn::Server {

// The result of parsing a configuration file: either a complete, validated configuration, or
// the sentence that names the first problem found.
struct ServerConfig
{
    bool ok = false;
    QString error;
    CommonConfig common;
    QList<ListenerConfig> listeners;
};

// Parses and validates the configuration file. The file is valid only when ok is true and error
// is empty. On success the result also replaces globalServerConfig(). Writes no log line.
ServerConfig parseConfigFile(const QString& filePath);

// The one test of a parse result that callers use: ok and no error.
inline bool isValidConfig(const ServerConfig& config)
{
    return config.ok && config.error.isEmpty();
}

// The process-wide copy of the last successful parse; a fresh record until one succeeds.
// Not locked: no other thread may read it while a parse runs.
ServerConfig& globalServerConfig();

} // namespace Vorn::Server
