#pragma once

namespace Vorn {

// The meta-type ids whose stream helpers read and write through the stream's own operations
// alone, never through its device, so that a data stream may run them inside the batch of the
// value that holds them (the protocol's messages). Any other helper may use the device itself and
// runs with the batch suspended. Kept under the helper registry's lock; ids are added, never
// removed.
void declareStreamOnlyHelper(int typeId);
// The caller holds the helper registry's lock.
bool isStreamOnlyHelperLocked(int typeId);

} // namespace Vorn
