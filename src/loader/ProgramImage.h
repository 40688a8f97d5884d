#pragma once
// An 8-bit run sends the file's program memory block by block and reads it back
// block by block; this places the records by device address once, when the run
// starts, on the grid of blocks that starts at program memory's first address.
#include "loader/FirmwareImage.h"

#include <cstdint>
#include <vector>

namespace loader {

// More than any 8-bit part holds: a file that would need more is not placed.
constexpr std::uint32_t MAX_PLACED_PROGRAM = 16 * 1024 * 1024;

struct PlacedProgram {
    std::uint32_t start = 0; // program memory's first address: the block grid starts here
    std::uint32_t begin = 0; // the lowest byte placed (0 when none is)
    std::uint32_t end = 0;   // one past the highest byte placed
    std::uint32_t bytesPlaced = 0;
    // Bytes of the file inside program memory that could not be placed (beyond
    // MAX_PLACED_PROGRAM): the run cannot send them, so it must not claim the file.
    std::uint32_t bytesBeyondImage = 0;
    std::uint32_t blockSize = 32;
    std::uint32_t first = 0;            // first address of the first block
    std::vector<std::uint8_t> blocks;   // the whole blocks from `first` on; 0xFF where the file has nothing
    std::vector<bool> filled;           // per byte of `blocks`: the file has it

    // 0xFF outside the placed blocks.
    std::uint8_t byteAt(std::uint32_t address) const
    {
        return address >= first && address - first < blocks.size() ? blocks[address - first] : 0xFF;
    }
    bool holds(std::uint32_t address) const
    {
        return address >= first && address - first < filled.size() && filled[address - first];
    }
};

// Every data byte of the records whose address lies in [start, end), placed in
// whole blocks of blockSize from start on. Data elsewhere is left out: the device
// keeps no such bytes in program memory.
PlacedProgram PlaceProgram(const std::vector<TDatarecord> &records, std::uint32_t start, std::uint32_t end,
                           std::uint32_t blockSize);

} // namespace loader
