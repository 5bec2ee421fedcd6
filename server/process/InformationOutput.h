#pragma once

namespace Vorn::Server {

class ICommandLineOptions;

// Writes the output of the one information option in effect to standard output.
void writeInformationOutput(const ICommandLineOptions& options);

// Writes the command line's error and the usage text to standard output.
void writeCommandLineError(const ICommandLineOptions& options);

} // namespace Vorn::Server
