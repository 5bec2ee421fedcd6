#pragma once

namespace Vorn {

// The meta-type id of the message type T, registering T and its stream helper on the first call.
// Each message type specialises it in its own header; a failed registration is not retried.
template<typename T> int messageTypeId();

} // namespace Vorn
