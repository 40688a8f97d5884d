#pragma once
// One device on the virtual HID bus: what it presents, how it answers, and the
// faults a test or a simulator can switch on.
#include "hid/THidData.h"
#include "hid/platform/HidPlatform.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hid::platform {

class VirtualHidDevice;

struct VirtualDeviceInfo {
    std::uint16_t vendorId = 0x04D8;
    std::uint16_t productId = 0x003C;
    std::optional<std::string> product = "Virtual HID device"; // empty: the query fails
    std::optional<std::string> serial = "0001";                // empty: the query fails
    std::size_t inputLength = REPORT_BUFFER_SIZE;              // id byte included
    std::size_t outputLength = REPORT_BUFFER_SIZE;             // id byte included
    std::string port{};                                        // as a system names it; empty: none
};

// The device side. Receives every output report the host writes, id byte first,
// on the writer's thread and before the write returns. It may answer at once or
// later, from any thread, through device.sendInputReport().
class VirtualDeviceHandler {
public:
    virtual ~VirtualDeviceHandler() = default;
    virtual void outputReport(VirtualHidDevice &device, std::span<const std::uint8_t> report) = 0;
};

enum class WriteFault {
    None,
    Fail,  // the write fails and takes nothing
    Short, // the write takes one byte less than offered
};

class VirtualConnection;

// Thread-safe: every member may be called from any thread.
class VirtualHidDevice {
public:
    // Reports a connection holds while nobody reads it; more are dropped, as hidraw does.
    static constexpr std::size_t INPUT_QUEUE_DEPTH = 64;

    VirtualHidDevice(std::string path, VirtualDeviceInfo info);
    VirtualHidDevice(const VirtualHidDevice &) = delete;
    VirtualHidDevice &operator=(const VirtualHidDevice &) = delete;

    const std::string &path() const { return path_; }
    const VirtualDeviceInfo &info() const { return info_; }
    bool plugged() const;

    // Queues one input report (id byte first) for every open connection. False
    // when the device is unplugged or the report is empty or longer than inputLength.
    bool sendInputReport(std::span<const std::uint8_t> report);

    void setHandler(std::shared_ptr<VirtualDeviceHandler> handler);
    void setOpenRefused(bool refused);
    void setOpenLimit(std::size_t opens); // the next 'opens' opens succeed, later ones fail
    void setWriteFault(WriteFault fault);
    // Every read, in progress or later, fails with "read <path>: Input/output error".
    void setReadFault(bool failing);

    std::size_t openConnections() const;
    // What the host's reads did, so far: reports taken, and waits that ended without one.
    std::uint64_t reportsRead() const;
    std::uint64_t readTimeouts() const;

private:
    friend class VirtualHidBus;
    friend class VirtualConnection;
    struct Endpoint;

    OpenResult open(const std::shared_ptr<VirtualHidDevice> &self);
    void unplug();
    void close(const Endpoint *endpoint);
    WriteResult write(std::span<const std::uint8_t> report);
    ReadResult read(Endpoint &endpoint, std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);
    void interrupt(Endpoint &endpoint);

    const std::string path_;
    const VirtualDeviceInfo info_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool plugged_ = true;
    std::optional<std::size_t> opensLeft_; // empty: no limit
    WriteFault writeFault_ = WriteFault::None;
    bool readFault_ = false;
    std::shared_ptr<VirtualDeviceHandler> handler_;
    std::vector<Endpoint *> endpoints_;
    std::uint64_t reportsRead_ = 0;
    std::uint64_t readTimeouts_ = 0;
};

} // namespace hid::platform
