/*
 * Collects the region's bytes into a map keyed by address, then walks the map once to cut it into
 * blocks. The map both sorts the bytes and settles overlaps, so the records may come in any order.
 */
#include "loader/RegionBlocks.h"

#include "loader/RecordAddresses.h"

#include <algorithm>
#include <map>

namespace loader {

std::vector<DataBlock> FileBlocks(const std::vector<TDatarecord> &records, std::uint64_t start,
                                  std::uint64_t end, std::size_t maxBlock)
{
    std::map<std::uint64_t, std::uint8_t> bytes;
    forEachDataRecord(records, [&](std::int64_t at, const TDatarecord &record) {
        const int length = std::clamp<int>(record.Length, 0, MAX_RECORD_DATA);
        for (int i = 0; i < length; ++i) {
            const auto address = static_cast<std::uint64_t>(at + i);
            if (address >= start && address < end)
                bytes[address] = record.Data[4 + static_cast<std::size_t>(i)];
        }
    });
    std::vector<DataBlock> blocks;
    if (maxBlock == 0)
        return blocks;
    for (const auto &[address, value] : bytes) {
        // With maxBlock 4, bytes at 10 to 15 and at 18 give blocks at 10 (4 bytes), 14 (2) and 18
        // (1).
        const bool continues = !blocks.empty() && blocks.back().bytes.size() < maxBlock &&
                               blocks.back().address + blocks.back().bytes.size() == address;
        if (!continues)
            blocks.push_back({static_cast<std::uint32_t>(address), {}});
        blocks.back().bytes.push_back(value);
    }
    return blocks;
}

} // namespace loader
