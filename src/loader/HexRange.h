#pragma once
#include "loader/FirmwareImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace loader {

struct DataRange {
    std::uint32_t min = 0xFFFFFFFC;
    std::uint32_t max = 0;
};

// The address range that the records cover inside the flash window
// [flashStart, flashStart + flashSize), rounded as the programming and verify
// steps expect: with a window, only record bytes inside it count, at either
// end; without one (size 0), DATA_MIN is the lowest record address and DATA_MAX
// stays 0. Called after a load and again whenever a device reports its window.
DataRange ComputeRange(const std::vector<TDatarecord> &records, std::int32_t flashStart,
                       std::int32_t flashSize);

std::string hex2(std::uint8_t value);

} // namespace loader
