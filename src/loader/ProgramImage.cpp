/*
 * Places the data bytes of HEX records into one contiguous image made of whole blocks.
 * PlaceProgram goes over the records twice through the same filter: the first pass finds the
 * lowest and highest address, which fix the size of the image, and the second fills it. A file
 * without data in the range returns with no blocks.
 */
#include "loader/ProgramImage.h"

#include "loader/RecordAddresses.h"

#include <algorithm>

namespace loader {
namespace {

template <class Each> void forEachByteIn(const std::vector<TDatarecord> &records, std::uint32_t start,
                                         std::uint32_t end, Each &&each)
{
    forEachDataRecord(records, [&](std::int64_t at, const TDatarecord &r) {
        // The clamp keeps the index inside the record's payload, whatever Length says.
        const int length = std::clamp<int>(r.Length, 0, MAX_RECORD_DATA);
        for (int i = 0; i < length; ++i) {
            const std::int64_t address = at + i;
            if (address >= start && address < end)
                each(static_cast<std::uint32_t>(address), r.Data[4 + static_cast<std::size_t>(i)]);
        }
    });
}

} // namespace

PlacedProgram PlaceProgram(const std::vector<TDatarecord> &records, std::uint32_t start, std::uint32_t end,
                           std::uint32_t blockSize)
{
    PlacedProgram placed;
    placed.start = start;
    // A block size of 0 would divide by zero below.
    placed.blockSize = std::max<std::uint32_t>(blockSize, 1);
    bool any = false;
    forEachByteIn(records, start, end, [&](std::uint32_t address, std::uint8_t) {
        // The first byte must set both bounds, since the initial begin of 0 would win every
        // minimum. The address is below end, so adding 1 cannot wrap.
        placed.begin = any ? std::min(placed.begin, address) : address;
        placed.end = any ? std::max(placed.end, address + 1) : address + 1;
        any = true;
    });
    if (!any)
        return placed;
    // Rounds down to the block grid, counted from start. With start 0x1000, blocks of 0x40 and
    // bytes from 0x1050 to 0x1080, first is 0x1040 and last 0x10C0: two blocks.
    placed.first = start + (placed.begin - start) / placed.blockSize * placed.blockSize;
    // The end of the last block can lie past 0xFFFFFFFF, hence 64 bits.
    const std::uint64_t last = std::uint64_t{start} + (std::uint64_t{placed.end} - 1 - start) / placed.blockSize *
                                                          placed.blockSize + placed.blockSize;
    const std::uint64_t size = last - placed.first;
    // The limit applies to the span, so a few bytes far apart can exceed it. The image then stays
    // empty and the bytes are only counted.
    if (size > MAX_PLACED_PROGRAM) {
        forEachByteIn(records, start, end, [&](std::uint32_t, std::uint8_t) { ++placed.bytesBeyondImage; });
        return placed;
    }
    placed.blocks.assign(static_cast<std::size_t>(size), 0xFF);
    placed.filled.assign(static_cast<std::size_t>(size), false);
    forEachByteIn(records, start, end, [&](std::uint32_t address, std::uint8_t value) {
        placed.blocks[address - placed.first] = value;
        placed.filled[address - placed.first] = true;
        ++placed.bytesPlaced;
    });
    return placed;
}

} // namespace loader
