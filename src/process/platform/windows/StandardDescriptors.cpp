#include "process/StandardDescriptors.h"

namespace process {

// A Windows program's standard handles are not numbers that a later open takes
// over; a missing one makes the stream fail, which the program sees as an error.
ClosedAtStart ReopenClosedStandardDescriptors()
{
    return {};
}

} // namespace process
