/*
 * Runs each report through the protocol's handle() and turns the outcome into timed reply reports,
 * applying the configured faults on the way. Working time that no reply has carried yet is kept
 * for the next request.
 */
#include "sim/BootloaderDevice.h"

#include <algorithm>

namespace sim {

BootloaderDevice::BootloaderDevice(TimingModel timing, FaultOptions faults) : timing_(timing), faults_(faults)
{
}

std::chrono::nanoseconds BootloaderDevice::reportTime() const
{
    return timing_.enabled ? timing_.reportInterval : std::chrono::nanoseconds{0};
}

Response BootloaderDevice::receive(std::span<const std::uint8_t> payload)
{
    ++reportsReceived_;
    Response response;
    // The report that reaches the limit is counted but not handled, and so is each one after it.
    if (faults_.leaveBusAfterReports != 0 && reportsReceived_ >= faults_.leaveBusAfterReports) {
        response.leaveBus = true;
        return response;
    }
    Report request{};
    std::copy_n(payload.begin(), std::min(payload.size(), request.size()), request.begin());
    const Handled handled = handle(request);
    if (handled.bytesErased > 0)
        ++erases_;

    std::chrono::nanoseconds work = busyUntilNextReply_ + handled.busy;
    if (timing_.enabled) {
        // Multiplying before dividing by 1024 keeps parts of a KiB: erasing 512 bytes costs half
        // of flashErasePerKiB.
        const std::chrono::nanoseconds flash =
            timing_.flashWritePerByte * static_cast<std::int64_t>(handled.bytesWritten) +
            timing_.flashErasePerKiB * static_cast<std::int64_t>(handled.bytesErased) / 1024;
        flashBusy_ += flash.count();
        work += flash;
    }
    for (const std::vector<std::uint8_t> &message : handled.replies) {
        // Numbering starts at 1, so a fault number of 0 matches no reply. A dropped reply leaves
        // its working time to the next one.
        const std::uint32_t number = ++repliesAnswered_;
        if (number == faults_.dropReply)
            continue;
        for (const Report &report : reportsOf(message, number == faults_.corruptReplyChecksum)) {
            // The first report carries the whole working time: 5 ms of work and 1 ms per report
            // give 6, 1, 1.
            response.replies.push_back({work + reportTime(), report});
            work = std::chrono::nanoseconds{0};
        }
    }
    // A request without a reply (an 8-bit erase or program block) keeps the
    // device busy: its next answer comes that much later.
    busyUntilNextReply_ = work;
    response.leaveBus = handled.leaveBus;
    return response;
}

} // namespace sim
