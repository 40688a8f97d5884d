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
// end. Without one (size 0 or less), DATA_MIN is the lowest record address and
// DATA_MAX the highest record end below flashStart + flashSize: 0 when that sum
// is 0 (no device has reported), but a start above 0 alone lets the records
// that end below it raise DATA_MAX.
// Called after a load and again whenever a device reports its window.
DataRange ComputeRange(const std::vector<TDatarecord> &records, std::int32_t flashStart,
                       std::int32_t flashSize);

std::string hex2(std::uint8_t value);

} // namespace loader
