#pragma once

#include <QString>

namespace Vorn::Server {

// Everything that follows the daemon start: the application object, the full parse of the
// configuration, the configured logging, the heap thread and the server object, then the event
// loop until the server quits it. Returns the exit status. argc must outlive the call, as the
// application object keeps a reference to it.
int runServer(int& argc, char** argv, const QString& configFilePath, const QString& pidFilePath);

} // namespace Vorn::Server
