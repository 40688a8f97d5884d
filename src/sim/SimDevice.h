#pragma once
// The device side of a simulated USB HID device, free of any bus: one output
// report in, the input reports it answers with out. The glue that plugs it into
// a bus (SimulatedBus.h, uhid/) delivers them and applies their timing.
#include "hid/THidData.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

using Report = std::array<std::uint8_t, hid::REPORT_PAYLOAD_SIZE>; // one payload, without the report id

struct TimedReport {
    // Device time before this report is on the bus, counted from the previous
    // report of the same answer (from the request for the first one).
    std::chrono::nanoseconds after{};
    Report payload{};
};

struct Response {
    std::vector<TimedReport> replies;
    bool leaveBus = false;        // once the replies are out
    bool startBootloader = false; // an application: leave, come back as the bootloader
};

// Timing model, off by default. Full-speed USB carries one 64-byte interrupt
// report per millisecond in each direction; a flash write takes time per byte,
// an erase time per KiB of the memory it clears (none unless set).
struct TimingModel {
    bool enabled = false;
    std::chrono::nanoseconds reportInterval = std::chrono::milliseconds(1);
    std::chrono::nanoseconds flashWritePerByte = std::chrono::microseconds(5);
    std::chrono::nanoseconds flashErasePerKiB{0};
};

// Faults, each off at 0. Replies and reports count from 1.
struct FaultOptions {
    std::uint32_t dropReply = 0;            // the N-th reply is never sent
    std::uint32_t corruptReplyChecksum = 0; // the N-th reply carries a wrong frame checksum
    std::uint32_t leaveBusAfterReports = 0; // the N-th report received is not acted on: the device leaves
    bool eraseDoesNothing = false;          // an erase is taken (and answered) but the flash keeps its bytes
    bool regionWritesLost = false;          // 8-bit: EEPROM, ID and configuration writes are taken, kept nowhere
    bool configStuckAtZero = false;         // 8-bit: configuration and ID read all zeros; writes there are lost
};

// Called by one thread at a time.
class SimDevice {
public:
    virtual ~SimDevice() = default;

    // One output report payload; a shorter one reads as zero-filled, a longer one is cut.
    virtual Response receive(std::span<const std::uint8_t> payload) = 0;

    // What one report takes on the bus, each way; zero without the timing model.
    virtual std::chrono::nanoseconds reportTime() const = 0;
};

} // namespace sim
