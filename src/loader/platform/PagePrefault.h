#pragma once
// Memory that is about to be filled: the system hands out its pages in one call
// instead of one page fault at a time as each is first written. On some
// machines a fault costs more than the work done on the page it brings.
#include <cstddef>

namespace loader::platform {

// A hint for [begin, begin + bytes): where the system cannot follow it, or the
// pages are already there, nothing happens.
void PrepareForWriting(void *begin, std::size_t bytes);

} // namespace loader::platform
