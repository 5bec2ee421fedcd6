#include "ServerConfig.h"

#include "ConfigFileParser.h"

#include <QSettings>

namespace Vorn::Server {

namespace {

const QByteArray commonGroup = QByteArrayLiteral("Common");
const QString listenerPrefix = QStringLiteral("Listener.");

QStringList listenerGroups(const QSettings& settings)
{
    QStringList groups;
    const QStringList childGroups = settings.childGroups();
    for (const QString& group : childGroups) {
        if (group.startsWith(listenerPrefix))
            groups.append(group);
    }
    return groups;
}

QString filePrefix(const QString& filePath)
{
    return QStringLiteral("Failed to parse configuration file %1. ").arg(filePath);
}

bool checkStructure(ConfigFileParser& parser, const QStringList& listeners, ServerConfig& result)
{
    // A listener section without keys passes the pre-check, but QSettings does not list it as a
    // group, so a file whose listener sections are all empty would otherwise pass with no
    // listener at all.
    if (listeners.isEmpty())
        parser.setError(QStringLiteral("Failed to parse config file %1. File must have at least "
                                       "one listener.")
                            .arg(parser.filePath()));
    if (!parser.readKeys()) {
        result.error = parser.errorMessage();
        return false;
    }
    for (const QByteArray& group : parser.groups()) {
        if (!parser.validateGroupKeys(group)) {
            result.error = parser.errorMessage();
            return false;
        }
    }

    QSettings& settings = parser.settings();
    const QStringList rootKeys = settings.childKeys();
    if (!rootKeys.isEmpty()) {
        result.error = QStringLiteral("Config file parser failed. Config file %1 has the following "
                                      "keys that do not belong to any group: %2.")
                           .arg(parser.filePath(), rootKeys.join(QLatin1Char(',')));
        return false;
    }
    const QStringList groups = settings.childGroups();
    for (const QString& group : groups) {
        if (!parser.isGroupRegistered(group.toLatin1())) {
            result.error = QStringLiteral("Config file parser failed. Config file %1 has invalid "
                                          "group %2.")
                               .arg(parser.filePath(), group);
            return false;
        }
    }
    return true;
}

} // namespace

ServerConfig parseConfigFile(const QString& filePath)
{
    ServerConfig result;
    if (!checkConfigFileGroups(filePath, result.error))
        return result;

    ConfigFileParser parser(filePath);
    addCommonConfigKeys(parser);
    const QSettings listenerSettings(filePath, QSettings::IniFormat);
    const QStringList listeners = listenerGroups(listenerSettings);
    for (const QString& group : listeners)
        addListenerConfigKeys(group.toLatin1(), parser);

    if (!checkStructure(parser, listeners, result))
        return result;

    const CommonConfig common = readCommonConfig(parser);
    if (!validateCommonConfig(common, parser.contains(commonGroup, "workerCount"),
                              parser.contains(commonGroup, "workersAffinity"), result.error)) {
        result.error.prepend(filePrefix(filePath));
        return result;
    }
    result.common = common;

    QList<ListenerConfig> listenerConfigs;
    for (const QString& group : listeners)
        listenerConfigs.append(readListenerConfig(group.toLatin1(), parser));
    if (!validateListenerConfigs(listenerConfigs, result.error)) {
        result.error.prepend(filePrefix(filePath));
        return result;
    }

    result.listeners = listenerConfigs;
    result.ok = true;
    globalServerConfig() = result;
    return result;
}

ServerConfig& globalServerConfig()
{
    static ServerConfig config;
    return config;
}

} // namespace Vorn::Server
