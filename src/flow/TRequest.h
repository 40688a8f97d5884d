#pragma once
#include <cstdint>

namespace flow {

// The pending request as the program names it (Workflow::Request()): a view of
// the running run, or of the last one.
enum class TRequest : std::int32_t {
    NONE = 0,
    QUERY = 1,
    LOAD = 2,
    VERIFY = 3, // a verification that is not part of a program run
    PROG = 4,
    CLEANPROG = 5, // no run shows it: the 8-bit run starts on the erase confirmation itself
    RESET = 6,     // no run shows it: a reset ends as it is sent
    ERASE = 7,
};

} // namespace flow
