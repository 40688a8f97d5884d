#pragma once
// A program started with stdin, stdout or stderr closed (`prog >&-`, a service
// manager, a careless parent) would hand out the free numbers 0 to 2 to the
// first files it opens: Qt's event descriptor, a hidraw node, a HEX file. What
// is then written to std::cout or std::cerr lands in that file.

namespace process {

// Opens the null device on each of the descriptors 0, 1 and 2 that is closed.
// Call it first in main, before anything opens a file.
void ReopenClosedStandardDescriptors();

} // namespace process
