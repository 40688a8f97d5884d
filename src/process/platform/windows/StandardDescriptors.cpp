#include "process/StandardDescriptors.h"

namespace process {

// A Windows program's standard handles are not numbers that a later open takes over.
void ReopenClosedStandardDescriptors() {}

} // namespace process
