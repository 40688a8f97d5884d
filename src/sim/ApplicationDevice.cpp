/*
 * Parses the loader-init text once, at construction, and compares each report with the result; a
 * match only sets a flag in the response.
 */
#include "sim/ApplicationDevice.h"

#include "loader/LoaderInit.h"

#include <algorithm>

namespace sim {

ApplicationDevice::ApplicationDevice(ApplicationOptions options) : options_(std::move(options))
{
    const loader::LoaderInitSequence sequence = loader::ParseLoaderInit(options_.loaderInit);
    std::copy(sequence.begin(), sequence.end(), loaderInit_.begin());
}

Response ApplicationDevice::receive(std::span<const std::uint8_t> payload)
{
    Report report{};
    // A short payload is filled up with zeros and a long one cut, so the comparison covers a whole
    // report.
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
