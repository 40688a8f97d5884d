#include "loader/FrameCrc.h"

namespace loader {
namespace {

// Feeds the low four bits of 'nibble', high nibble of each byte first.
std::uint16_t feedNibble(std::uint16_t crc, unsigned nibble)
{
    const unsigned index = ((crc >> 12) ^ nibble) & 0x0Fu;
    return static_cast<std::uint16_t>(CRC_TABLE[index] ^ (crc << 4));
}

} // namespace

std::uint16_t CalculateCrc(const std::uint8_t *Data, std::uint32_t Len)
{
    std::uint16_t crc = 0;
    for (std::uint32_t i = 0; i < Len; ++i) {
        crc = feedNibble(crc, Data[i] >> 4u);
        crc = feedNibble(crc, Data[i]);
    }
    return crc;
}

} // namespace loader
