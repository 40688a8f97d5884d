#include "loader/platform/PagePrefault.h"

namespace loader::platform {

// Windows has no call that commits fresh pages ahead of their first write
// (PrefetchVirtualMemory reads in pages that have a backing file), so the
// pages come by fault as they are written.
void PrepareForWriting(void *, std::size_t) {}

} // namespace loader::platform
