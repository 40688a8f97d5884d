#pragma once
// Memory images written as Intel HEX: the counterpart of the HEX reader.
#include <cstdint>
#include <string>
#include <vector>

namespace loader {

struct MemoryBlock {
    std::uint32_t start = 0;
    std::vector<std::uint8_t> bytes;
};

// Data records of up to 16 bytes, an extended linear address record wherever
// the upper 16 address bits change, and the end-of-file record.
std::string IntelHex(const std::vector<MemoryBlock> &blocks);

} // namespace loader
