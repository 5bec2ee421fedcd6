/*
 * Hands the descriptor to the system's close() and ignores the result.
 */
#include "CloseDescriptor.h"

#include <unistd.h>

namespace Vorn::Server {

void closeDescriptor(qintptr socketDescriptor)
{
    ::close(int(socketDescriptor));
}

} // namespace Vorn::Server
