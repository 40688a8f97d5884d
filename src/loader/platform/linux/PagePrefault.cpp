#include "loader/platform/PagePrefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace loader::platform {

void PrepareForWriting(void *begin, std::size_t bytes)
{
    if (bytes == 0)
        return;
    static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t pageStart = from - from % pageSize;
    // Before Linux 5.14 this fails with EINVAL and the pages come by fault as before.
    ::madvise(reinterpret_cast<void *>(pageStart), bytes + (from - pageStart), MADV_POPULATE_WRITE);
}

} // namespace loader::platform
