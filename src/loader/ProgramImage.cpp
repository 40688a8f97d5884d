#include "loader/ProgramImage.h"

#include "loader/FirmwareImage.h"

#include <algorithm>

namespace loader {
namespace {

constexpr std::uint8_t DataRecord = 0x00;
constexpr std::uint8_t ExtendedSegmentAddress = 0x02;
constexpr std::uint8_t ExtendedLinearAddress = 0x04;

} // namespace

PlacedProgram FillProgramData(std::uint32_t start, std::uint32_t end)
{
    FirmwareImage &image = Image();
    auto &program = image.PROGRAM_DATA;
    program.fill(0xFF);
    PlacedProgram placed;
    std::uint64_t base = 0;
    for (const TDatarecord &r : image.HEX_DATA) {
        const std::uint8_t type = r.Data[3];
        const std::uint64_t field = std::uint64_t{r.Data[4]} << 8 | r.Data[5];
        if (type == ExtendedLinearAddress) {
            base = field << 16;
            continue;
        }
        if (type == ExtendedSegmentAddress) {
            base = field << 4;
            continue;
        }
        if (type != DataRecord)
            continue;
        const std::uint64_t at = base + (std::uint64_t{r.Data[1]} << 8 | r.Data[2]);
        const int length = std::clamp<int>(r.Length, 0, MAX_RECORD_DATA);
        for (int i = 0; i < length; ++i) {
            const std::uint64_t address = at + static_cast<std::uint64_t>(i);
            if (address < start || address >= end)
                continue;
            if (address >= program.size()) {
                ++placed.bytesBeyondImage;
                continue;
            }
            program[address] = r.Data[4 + static_cast<std::size_t>(i)];
            ++placed.bytesPlaced;
            placed.end = std::max(placed.end, static_cast<std::uint32_t>(address + 1));
        }
    }
    return placed;
}

} // namespace loader
