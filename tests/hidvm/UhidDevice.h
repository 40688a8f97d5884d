#pragma once
// A HID device made in the kernel through /dev/uhid. The kernel shows it as a
// hidraw node exactly as it would show a USB HID device. A thread answers the
// kernel's events at once (uhid queues only a few) and keeps the output reports.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace hidvm {

struct UhidSpec {
    std::string name;
    std::string serial;
    std::uint16_t bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> descriptor;
};

class UhidDevice {
public:
    static bool available();

    // Plugs the device; throws std::runtime_error when the kernel refuses it.
    explicit UhidDevice(UhidSpec spec);
    ~UhidDevice();
    UhidDevice(const UhidDevice &) = delete;
    UhidDevice &operator=(const UhidDevice &) = delete;

    // "/dev/hidrawN" once the kernel has made the node, or empty after 'timeout'.
    std::string waitForNode(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // One input report as the device sends it (with the id byte only when numbered).
    void sendInput(std::span<const std::uint8_t> report);

    // The next output report as the kernel handed it to the device.
    std::optional<std::vector<std::uint8_t>>
    waitForOutput(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void unplug();

private:
    void serveEvents();
    void writeEvent(const void *event, std::size_t size);

    UhidSpec spec_;
    int fd_ = -1;
    int stop_ = -1; // eventfd that ends the event thread
    bool plugged_ = false;
    std::mutex mutex_;
    std::condition_variable outputArrived_;
    std::deque<std::vector<std::uint8_t>> outputs_;
    std::thread events_;
};

} // namespace hidvm
