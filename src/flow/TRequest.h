#pragma once
#include <cstdint>

namespace flow {

// The pending request, as the run state shows it (Workflow::Request()).
enum class TRequest : std::int32_t {
    NONE = 0,
    QUERY = 1,
    LOAD = 2,
    VERIFY = 3, // no operation enters it
    PROG = 4,
    CLEANPROG = 5, // no state shows it: the 8-bit run starts on the erase confirmation itself
    RESET = 6, // no operation enters it
    ERASE = 7,
};

} // namespace flow
