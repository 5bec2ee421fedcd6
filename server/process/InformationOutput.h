#pragma once

namespace Vorn::Server {

class ICommandLineOptions;
struct ServerConfig;

// Writes the output of the one information option in effect to standard output. False only when
// the option validated a configuration file that is invalid.
bool writeInformationOutput(const ICommandLineOptions& options);

// Writes "File is invalid." and the configuration's error to standard output.
void writeInvalidConfig(const ServerConfig& config);

// Writes the command line's error and the usage text to standard output.
void writeCommandLineError(const ICommandLineOptions& options);

} // namespace Vorn::Server
