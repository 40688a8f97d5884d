#include "sim/ApplicationDevice.h"

#include "loader/Settings.h"

#include <algorithm>

namespace sim {

ApplicationDevice::ApplicationDevice(ApplicationOptions options) : options_(std::move(options))
{
    const loader::TReportData sequence = loader::StrToArray(options_.loaderInit);
    std::copy_n(sequence.begin(), hid::REPORT_PAYLOAD_SIZE, loaderInit_.begin());
}

Response ApplicationDevice::receive(std::span<const std::uint8_t> payload)
{
    Report report{};
    std::copy_n(payload.begin(), std::min(payload.size(), report.size()), report.begin());
    Response response;
    response.startBootloader = report == loaderInit_;
    return response;
}

std::chrono::nanoseconds ApplicationDevice::reportTime() const
{
    return options_.timing.enabled ? options_.timing.reportInterval : std::chrono::nanoseconds{0};
}

} // namespace sim
