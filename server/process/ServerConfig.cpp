#include "ServerConfig.h"

#include "ConfigFileParser.h"

#include <QSettings>

namespace Vorn::Server {

namespace {

const QByteArray commonGroup = QByteArrayLiteral("Common");
const QString listenerPrefix = QStringLiteral("Listener.");

// The listener groups that QSettings lists, in the order of their section lines, so that the
// first fault in the file is the one reported, on every run; a group the pre-check did not see
// as a section line goes last.
QStringList listenerGroups(const QSettings& settings, const QStringList& groupsInFileOrder)
{
    QStringList groups;
    const QStringList childGroups = settings.childGroups();
    for (const QString& group : groupsInFileOrder) {
        const QString topLevel = group.section(QLatin1Char('/'), 0, 0);
        if (topLevel.startsWith(listenerPrefix) && childGroups.contains(topLevel)
            && !groups.contains(topLevel))
            groups.append(topLevel);
    }
    for (const QString& group : childGroups) {
        if (group.startsWith(listenerPrefix) && !groups.contains(group))
            groups.append(group);
    }
    return groups;
}

// Registers the Common keys and every listener group's keys, groups in file order, so that the
// typed reading and the group key check visit them in that order too.
void addKeys(ConfigFileParser& parser, const QStringList& groupsInFileOrder,
             const QStringList& listeners)
{
    const int commonAt = groupsInFileOrder.indexOf(QString::fromLatin1(commonGroup));
    bool commonAdded = false;
    for (const QString& listener : listeners) {
        const int listenerAt = groupsInFileOrder.indexOf(listener);
        if (!commonAdded && (listenerAt < 0 || commonAt < listenerAt)) {
            addCommonConfigKeys(parser);
            commonAdded = true;
        }
        addListenerConfigKeys(listener.toLatin1(), parser);
    }
    if (!commonAdded)
        addCommonConfigKeys(parser);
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
    QStringList groupsInFileOrder;
    if (!checkConfigFileGroups(filePath, result.error, &groupsInFileOrder))
        return result;

    ConfigFileParser parser(filePath);
    const QSettings listenerSettings(filePath, QSettings::IniFormat);
    const QStringList listeners = listenerGroups(listenerSettings, groupsInFileOrder);
    addKeys(parser, groupsInFileOrder, listeners);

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
