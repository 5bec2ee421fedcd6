#include "ConnectionInformation.h"

namespace Vorn {

// Out of line so that the SDK holds the one vtable and type information of the interface.
ConnectionInformation::~ConnectionInformation() = default;

} // namespace Vorn
