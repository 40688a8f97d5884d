#pragma once
// Serves one simulated device through /dev/uhid: the kernel shows it as a USB HID
// device (a hidraw node), and the same device logic as on the virtual bus answers.
#include "sim/uhid/UhidDevice.h"
#include "sim/SimDevice.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace sim::uhid {

struct Presentation {
    std::string name;
    std::string serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string phys; // empty: no port
};

// 64-byte vendor-defined input and output reports without report ids.
UhidDeviceInfo infoFor(const Presentation &presentation);

struct ServedDevice {
    Presentation presentation;
    std::shared_ptr<SimDevice> logic;
};

class UhidServer {
public:
    // `announce` gets each hidraw node as the kernel makes it.
    explicit UhidServer(std::function<void(const std::string &node)> announce);

    // Serves `device` until it leaves the bus or `stop` is set. An application that
    // gets its loader-init report leaves and, after `restartDelay`, `bootloader` is
    // served, as the board restarts: give both the same phys.
    // Throws std::runtime_error when the kernel refuses a device.
    void serve(ServedDevice device, const ServedDevice *bootloader, std::chrono::milliseconds restartDelay,
               const std::atomic<bool> &stop);

private:
    enum class Outcome { Stopped, Left, StartBootloader };
    Outcome run(const ServedDevice &device, const std::atomic<bool> &stop);

    std::function<void(const std::string &)> announce_;
};

} // namespace sim::uhid
