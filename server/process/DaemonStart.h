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
// closed but the start report pipe, standard streams on /dev/null) and writes its pid into
// pidFilePath unless that is empty. Returns only in the daemon. The intermediate child exits
// with 0; the starting process waits for the daemon's start report (see StartupReport.h) and
// exits with 0 once the server has started, else with 1 and the reason on standard error.
void startDaemon(const QString& pidFilePath);

} // namespace Vorn::Server
