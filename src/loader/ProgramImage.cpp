#include "loader/ProgramImage.h"

#include "loader/FirmwareImage.h"
#include "loader/RecordAddresses.h"

#include <algorithm>

namespace loader {

PlacedProgram FillProgramData(FirmwareImage &image, std::uint32_t start, std::uint32_t end)
{
    auto &program = image.PROGRAM_DATA;
    program.fill(0xFF);
    PlacedProgram placed;
    forEachDataRecord(image.HEX_DATA(), [&](std::int64_t at, const TDatarecord &r) {
        const int length = std::clamp<int>(r.Length, 0, MAX_RECORD_DATA);
        for (int i = 0; i < length; ++i) {
            const std::int64_t address = at + i;
            if (address < start || address >= end)
                continue;
            if (address >= static_cast<std::int64_t>(program.size())) {
                ++placed.bytesBeyondImage;
                continue;
            }
            program[static_cast<std::size_t>(address)] = r.Data[4 + static_cast<std::size_t>(i)];
            const auto placedAt = static_cast<std::uint32_t>(address);
            placed.begin = placed.bytesPlaced == 0 ? placedAt : std::min(placed.begin, placedAt);
            ++placed.bytesPlaced;
            placed.end = std::max(placed.end, static_cast<std::uint32_t>(address + 1));
        }
    });
    return placed;
}

} // namespace loader
