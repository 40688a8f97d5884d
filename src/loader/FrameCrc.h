#pragma once
#include <array>
#include <cstdint>

namespace loader {

// CRC-16 with polynomial 0x1021, initial value 0, no reflection, no final
// exclusive-or (CRC-16/XMODEM). A nibble table keeps it to 32 bytes of data.
constexpr std::array<std::uint16_t, 16> CRC_TABLE = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

// Checksum of Data[0] to Data[Len - 1]; 0 for Len = 0.
std::uint16_t CalculateCrc(const std::uint8_t *Data, std::uint32_t Len);

} // namespace loader
