#pragma once
// A program started with stdin, stdout or stderr closed (`prog >&-`, a service
// manager, a careless parent) would hand out the free numbers 0 to 2 to the
// first files it opens: Qt's event descriptor, a hidraw node, a HEX file. What
// is then written to std::cout or std::cerr lands in that file.

namespace process {

// Which of the standard descriptors were closed when the program started.
struct ClosedAtStart {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Opens the null device on each of the descriptors 0, 1 and 2 that is closed,
// and says which were. Call it first in main, before anything opens a file.
// What is then written to a closed one is lost without an error: a program
// whose output matters must look at what this returns.
ClosedAtStart ReopenClosedStandardDescriptors();

} // namespace process
