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

namespace sim::uhid {

// Vendor-defined, 64-byte input and output reports without report ids: how a
// PIC bootloader presents itself.
inline std::vector<std::uint8_t> bootloaderReportDescriptor()
{
    return {0x06, 0x00, 0xFF,             // Usage Page (vendor 0xFF00)
            0x09, 0x01,                   // Usage (1)
            0xA1, 0x01,                   // Collection (Application)
            0x19, 0x01, 0x29, 0x40,       //   Usage Minimum (1), Maximum (64)
            0x15, 0x00, 0x26, 0xFF, 0x00, //   Logical Minimum (0), Maximum (255)
            0x75, 0x08, 0x95, 0x40,       //   Report Size (8), Report Count (64)
            0x81, 0x02,                   //   Input (Data, Var, Abs)
            0x19, 0x01, 0x29, 0x40,       //   Usage Minimum (1), Maximum (64)
            0x91, 0x02,                   //   Output (Data, Var, Abs)
            0xC0};
}

struct UhidDeviceInfo {
    std::string name;
    std::string serial;
    std::uint16_t bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> descriptor;
    std::string phys; // where the kernel says it is plugged in (hidraw's phys); empty: nowhere
};

class UhidDevice {
public:
    static bool available();

    // Plugs the device; throws std::runtime_error when the kernel refuses it and
    // std::length_error, before reaching the kernel, for a report descriptor
    // longer than uhid takes.
    explicit UhidDevice(UhidDeviceInfo info);
    ~UhidDevice();
    UhidDevice(const UhidDevice &) = delete;
    UhidDevice &operator=(const UhidDevice &) = delete;

    // "/dev/hidrawN" once the kernel has made the node, or empty after 'timeout'.
    // Only a node made after this device was plugged is taken for it.
    std::string waitForNode(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // One input report as the device sends it (with the id byte only when numbered).
    // Throws std::length_error for a report longer than a uhid event carries.
    void sendInput(std::span<const std::uint8_t> report);

    // The next output report as the kernel handed it to the device.
    std::optional<std::vector<std::uint8_t>>
    waitForOutput(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void unplug();

private:
    void serveEvents();
    void writeEvent(const void *event, std::size_t size);

    UhidDeviceInfo info_;
    std::vector<std::string> devicesBefore_; // HID devices with a hidraw node before this one was made
    int fd_ = -1;
    int stop_ = -1; // eventfd that ends the event thread
    bool plugged_ = false;
    std::mutex mutex_;
    std::condition_variable outputArrived_;
    std::deque<std::vector<std::uint8_t>> outputs_;
    std::thread events_;
};

} // namespace sim::uhid
