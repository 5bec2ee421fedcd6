#pragma once

namespace Vorn::Server {

struct ServerConfig;

// Everything that follows the daemon start, on the validated configuration: the application
// object, the configured logging, the heap thread and the server object, then the event loop
// until the server quits it. Reports the start once the server's listeners are bound. Returns
// the exit status. argc must outlive the call, as the application object keeps a reference to it.
int runServer(int& argc, char** argv, const ServerConfig& config);

} // namespace Vorn::Server
