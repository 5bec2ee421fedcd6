/*
 * Defines the destructor of the connection handle's interface out of line.
 */
#include "IRemoteObjectConnection.h"

namespace Vorn::Client {

IRemoteObjectConnection::~IRemoteObjectConnection() = default;

} // namespace Vorn::Client
