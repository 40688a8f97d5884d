#pragma once
#include "loader/FirmwareImage.h"

#include <cstdint>
#include <vector>

namespace loader {

struct FlashWindow {
    std::int64_t start = 0;
    std::int64_t end = 0; // exclusive
};

// CalculateCrc over [min, max) of the flash image the records describe, as a
// device holding exactly those records computes it: blank bytes read FF, and
// with 16-bit data every fourth byte (the phantom byte) reads 00; data records
// count only for the bytes that lie inside the window. min must not exceed max.
std::uint16_t ImageCrc(const std::vector<TDatarecord> &records, std::uint32_t min, std::uint32_t max,
                       std::int32_t dataBits, FlashWindow window);

} // namespace loader
