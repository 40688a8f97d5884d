/*
 * Keeps the memory as a byte vector indexed by address minus start, filled with ERASED at first.
 */
#include "sim/FlashMemory.h"

#include <algorithm>

namespace sim {

FlashMemory::FlashMemory(std::uint64_t start, std::size_t size) : start_(start), cells_(size, ERASED) {}

void FlashMemory::erase()
{
    std::fill(cells_.begin(), cells_.end(), ERASED);
}

std::size_t FlashMemory::program(std::uint64_t address, std::span<const std::uint8_t> bytes)
{
    std::size_t landed = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!contains(address + i))
            continue;
        // Programming 0x0F over 0xF0 leaves 0x00; repeating the same byte changes nothing more.
        cells_[address + i - start_] &= bytes[i];
        ++landed;
    }
    return landed;
}

std::uint8_t FlashMemory::read(std::uint64_t address) const
{
    return contains(address) ? cells_[address - start_] : ERASED;
}

} // namespace sim
