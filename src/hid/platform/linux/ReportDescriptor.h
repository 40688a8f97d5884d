#pragma once
// Report lengths from a HID report descriptor, as Windows states them: the
// largest input and the largest output report in bytes, plus one for the
// report-id byte (0 when the descriptor has no report of that kind).

#include "hid/platform/HidPlatform.h"

#include <cstdint>
#include <optional>
#include <span>

namespace hid::platform::linux_ {

struct DescriptorSummary {
    ReportLengths lengths;
    bool numberedReports = false; // the descriptor declares report ids
};

// Empty when the descriptor is malformed (an item runs past the end, a Pop
// without a Push, report id 0 or above 255).
std::optional<DescriptorSummary>
summariseReportDescriptor(std::span<const std::uint8_t> descriptor);

} // namespace hid::platform::linux_
