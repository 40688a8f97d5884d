#pragma once
// What every simulated bootloader shares: counting reports and replies, the
// named faults and the timing model. A protocol says how it answers one report
// and how one reply message becomes reports.
#include "sim/SimDevice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class BootloaderDevice : public SimDevice {
public:
    Response receive(std::span<const std::uint8_t> payload) final;
    std::chrono::nanoseconds reportTime() const final;

    std::uint32_t reportsReceived() const { return reportsReceived_; }
    std::uint32_t repliesAnswered() const { return repliesAnswered_; } // dropped ones included
    // Erase requests taken (a faulty one that keeps the flash included); readable from any thread.
    std::uint32_t erases() const { return erases_; }
    // Time the timing model spent erasing and writing flash so far; readable from any thread.
    std::chrono::nanoseconds flashBusy() const { return std::chrono::nanoseconds{flashBusy_.load()}; }

protected:
    BootloaderDevice(TimingModel timing, FaultOptions faults);

    struct Handled {
        std::vector<std::vector<std::uint8_t>> replies; // messages, in order
        std::size_t bytesWritten = 0;                   // flash bytes written before replying
        std::size_t bytesErased = 0;                    // flash bytes erased before replying
        // Time the device works before its next answer whatever the timing model
        // says: what a real part takes for a whole erase or a checksum of its range.
        std::chrono::nanoseconds busy{0};
        bool leaveBus = false;
    };
    virtual Handled handle(const Report &request) = 0;
    // The reports of one reply message; with corruptChecksum the host must reject it.
    virtual std::vector<Report> reportsOf(const std::vector<std::uint8_t> &message,
                                          bool corruptChecksum) const = 0;

private:
    TimingModel timing_;
    FaultOptions faults_;
    std::uint32_t reportsReceived_ = 0;
    std::uint32_t repliesAnswered_ = 0;
    std::atomic<std::int64_t> flashBusy_{0};
    std::atomic<std::uint32_t> erases_{0};
    std::chrono::nanoseconds busyUntilNextReply_{0};
};

} // namespace sim
