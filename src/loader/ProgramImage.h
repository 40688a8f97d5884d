#pragma once
// The 8-bit programming run sends PROGRAM_DATA block by block; this places the
// loaded records there by device address first.
#include "loader/FirmwareImage.h"

#include <cstdint>

namespace loader {

struct PlacedProgram {
    std::uint32_t bytesPlaced = 0;
    std::uint32_t begin = 0; // the lowest byte placed (0 when none is)
    std::uint32_t end = 0;   // one past the highest byte placed
    // Bytes of the file inside program memory that lie beyond PROGRAM_DATA: the
    // run cannot send them, so it must not claim to have programmed the file.
    std::uint32_t bytesBeyondImage = 0;
};

// Fills Image.PROGRAM_DATA with 0xFF, then copies every data byte of its records
// whose address lies in [start, end) to PROGRAM_DATA[address]. Data elsewhere is
// left out: the device keeps no such bytes in program memory.
PlacedProgram FillProgramData(FirmwareImage &Image, std::uint32_t start, std::uint32_t end);

} // namespace loader
