#pragma once

#include <QString>

namespace Vorn::Server {

// The whole configuration file as text, read before the application object exists. A file that
// cannot be opened ends the process with a fatal message.
QString readConfigFileText(const QString& configFilePath);

// Finds the pidFile value by plain text matching, without regard to groups; empty when there is
// none. Kept apart from the full parse because it runs before the daemon start.
QString findPidFilePath(const QString& configText);

// readConfigFileText followed by findPidFilePath.
QString readPidFilePath(const QString& configFilePath);

// Turns the process into a daemon (double fork, new session, root directory, every descriptor
// closed, standard streams on /dev/null) and writes its pid into pidFilePath unless that is
// empty. Returns only in the daemon; the starting process and the intermediate child exit with 0.
void startDaemon(const QString& pidFilePath);

} // namespace Vorn::Server
