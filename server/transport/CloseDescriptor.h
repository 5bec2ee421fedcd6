#pragma once

#include <QtGlobal>

namespace Vorn::Server {

// Closes a descriptor that no socket object owns. It is never retried: on Linux the descriptor
// is released even when close() reports EINTR, and a second call could close a descriptor that
// another thread has opened under the same number meanwhile.
void closeDescriptor(qintptr socketDescriptor);

} // namespace Vorn::Server
