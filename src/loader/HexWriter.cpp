/*
 * Turns memory blocks into Intel HEX text. Each block is cut into chunks, and every chunk becomes
 * one data record whose 16-bit address is completed by the last extended address record before it.
 * The current upper address half carries over from block to block, so neighbouring blocks in one
 * 64 KiB segment share one address record. Blocks are written in the order given.
 */
#include "loader/HexWriter.h"

#include <algorithm>
#include <array>

namespace loader {
namespace {

constexpr std::size_t RECORD_BYTES = 16;

void appendHex(std::string &line, std::uint8_t byte)
{
    constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    line += digits[byte >> 4];
    line += digits[byte & 0x0F];
}

std::string record(std::uint8_t type, std::uint16_t address, const std::uint8_t *data, std::size_t count)
{
    const auto length = static_cast<std::uint8_t>(count);
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address & 0xFF);
    std::string line = ":";
    for (const std::uint8_t byte : {length, high, low, type})
        appendHex(line, byte);
    auto sum = static_cast<std::uint8_t>(length + high + low + type);
    for (std::size_t i = 0; i < count; ++i) {
        appendHex(line, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    // The two's complement makes all bytes of the record add up to 0 modulo 256: 02 00 00 04 00 08
    // sums to 0E, so the checksum is F2.
    appendHex(line, static_cast<std::uint8_t>(-sum));
    return line + "\n";
}

} // namespace

std::string IntelHex(const std::vector<MemoryBlock> &blocks)
{
    std::string text;
    // No 32-bit address shifted right by 16 can equal this, so the first data always gets an
    // address record, even in segment 0.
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
            // None of the three is ever 0 here, so the loop advances. With 40 bytes left at
            // 0x1FFF8, room is 8: the record stops at 0x1FFFF and the next one follows a new
            // address record.
            const std::size_t count = std::min({RECORD_BYTES, block.bytes.size() - at, room});
            text += record(0x00, static_cast<std::uint16_t>(address), block.bytes.data() + at, count);
            at += count;
        }
    }
    return text + ":00000001FF\n";
}

} // namespace loader
