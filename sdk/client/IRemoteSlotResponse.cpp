/*
 * Defines the destructor of the slot response's interface out of line.
 */
#include "IRemoteSlotResponse.h"

namespace Vorn::Client {

IRemoteSlotResponse::~IRemoteSlotResponse() = default;

} // namespace Vorn::Client
