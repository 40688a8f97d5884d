/*
 * Turns memory blocks into Intel HEX text: each block is cut into records of up to 16 data bytes,
 * with an extended address record wherever the upper 16 address bits change, and one end-of-file
 * record last.
 */
#include "cli/HexWriter.h"

#include <QString>

#include <algorithm>

namespace cli {
namespace {

constexpr std::size_t RECORD_BYTES = 16;

std::string record(std::uint8_t type, std::uint16_t address, const std::uint8_t *data, std::size_t count)
{
    std::string line =
        QString::asprintf(":%.2X%.4X%.2X", unsigned(count), unsigned{address}, unsigned{type}).toStdString();
    // The sum runs modulo 256 and its two's complement closes the line, so the bytes of a record
    // add up to 0. For 02 0000 04 1D00 the sum is hexadecimal 23 and the checksum DD.
    auto sum = static_cast<std::uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    for (std::size_t i = 0; i < count; ++i) {
        line += QString::asprintf("%.2X", unsigned{data[i]}).toStdString();
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    return line + QString::asprintf("%.2X", unsigned(static_cast<std::uint8_t>(-sum))).toStdString() + "\n";
}

} // namespace

std::string IntelHex(const std::vector<MemoryBlock> &blocks)
{
    std::string text;
    // No 32-bit address shifted right by 16 gives this value, so the first data record is preceded
    // by an address record even in segment 0.
    std::uint32_t segment = 0xFFFFFFFF;
    for (const MemoryBlock &block : blocks) {
        for (std::size_t at = 0; at < block.bytes.size();) {
            const std::uint32_t address = block.start + static_cast<std::uint32_t>(at);
            if (address >> 16 != segment) {
                segment = address >> 16;
                const std::uint8_t upper[] = {static_cast<std::uint8_t>(segment >> 8),
                                              static_cast<std::uint8_t>(segment)};
                text += record(0x04, 0, upper, 2);
            }
            // A record never crosses into the next 64 KiB segment.
            const std::size_t room = 0x10000 - (address & 0xFFFF);
            const std::size_t count = std::min({RECORD_BYTES, block.bytes.size() - at, room});
            text += record(0x00, static_cast<std::uint16_t>(address), block.bytes.data() + at, count);
            at += count;
        }
    }
    return text + ":00000001FF\n";
}

} // namespace cli
