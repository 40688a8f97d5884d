#include "loader/HexRange.h"

#include "loader/RecordAddresses.h"

#include <algorithm>

namespace loader {

DataRange ComputeRange(const std::vector<TDatarecord> &records, std::int32_t flashStart,
                       std::int32_t flashSize)
{
    const bool windowKnown = flashSize > 0;
    const std::int64_t windowStart = flashStart;
    const std::int64_t windowEnd = std::int64_t{flashStart} + flashSize;

    std::int64_t lowest = 0xFFFFFFFF;
    std::int64_t highest = 0;
    forEachAddressedRecord(records, [&](std::int64_t start, const TDatarecord &r) {
        const std::int64_t end = start + r.Length;
        if (windowKnown) {
            // Only bytes the device stores count, at both ends: a record may
            // straddle either end of the window, and one without data bytes (end
            // of file) has none to store.
            const std::int64_t firstStored = std::max(start, windowStart);
            const std::int64_t endStored = std::min(end, windowEnd);
            if (firstStored < endStored) {
                lowest = std::min(lowest, firstStored);
                highest = std::max(highest, endStored);
            }
        } else {
            lowest = std::min(lowest, start);
            if (end > highest && end < windowEnd)
                highest = end;
        }
    });
    DataRange range;
    range.min = static_cast<std::uint32_t>(lowest - lowest % 4);
    // Not a rounding up: remainders 1 and 3 both end at remainder 2.
    range.max = static_cast<std::uint32_t>(highest + highest % 4);
    return range;
}

std::string hex2(std::uint8_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 0x0F]};
}

} // namespace loader
