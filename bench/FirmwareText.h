#pragma once
// The 256 KiB image of the flash benchmarks (or its first `bytes`) as HEX text,
// in 16-byte records as toolchains write them; phantom: every fourth byte 0, as
// PIC24 files have it.
#include "loader/HexTestFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr std::uint32_t FIRMWARE_BYTES = 256u << 10;

inline std::string firmwareText(std::uint32_t Start, bool phantom, std::uint32_t bytes = FIRMWARE_BYTES)
{
    constexpr std::uint32_t RecordBytes = 16;
    std::string text;
    std::uint32_t state = 0x2545F491;
    std::vector<std::uint8_t> data(RecordBytes);
    for (std::uint32_t a = Start; a < Start + bytes; a += RecordBytes) {
        if (a == Start || a % 0x10000 == 0)
            text += hextest::extendedAddress(static_cast<std::uint16_t>(a >> 16));
        for (std::size_t i = 0; i < data.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            data[i] = phantom && (a + i) % 4 == 3 ? 0 : static_cast<std::uint8_t>(state);
        }
        text += hextest::record(0x00, static_cast<std::uint16_t>(a), data);
    }
    return text + hextest::endOfFile;
}

} // namespace bench
