/*
 * Stores the argument list that concrete option classes share through this base.
 */
#include "ICommandLineOptions.h"

namespace Vorn::Server {

ICommandLineOptions::ICommandLineOptions(const QStringList& arguments)
    : m_arguments(arguments)
{ }

ICommandLineOptions::~ICommandLineOptions() = default;

} // namespace Vorn::Server
