#pragma once
// Plugs simulated devices into the virtual HID bus, where the program sees them
// as it sees real ones. Replies go out at once, or, under the timing model, at
// their time from a scheduler thread; a device that leaves the bus is unplugged.
#include "hid/platform/virtual/VirtualHidBus.h"
#include "sim/ApplicationDevice.h"
#include "sim/SimDevice.h"

#include <memory>
#include <string>

namespace sim {

class Scheduler;

// 04D8:003C, as the program looks for a bootloader by default.
hid::platform::VirtualDeviceInfo bootloaderInfo(std::string serial = "SIM0001");
// Same vendor and serial, another product id: listed, but not taken for the bootloader.
hid::platform::VirtualDeviceInfo applicationInfo(std::string serial = "SIM0001");

class SimulatedBus {
public:
    explicit SimulatedBus(std::shared_ptr<hid::platform::VirtualHidBus> bus);
    // Stops delivering delayed replies; plugged devices stay and still answer at once.
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus &) = delete;
    SimulatedBus &operator=(const SimulatedBus &) = delete;

    hid::platform::VirtualHidBus &bus() { return *bus_; }

    std::shared_ptr<hid::platform::VirtualHidDevice> plug(hid::platform::VirtualDeviceInfo info,
                                                          std::shared_ptr<SimDevice> device);

    // An application that, on the loader-init report, leaves the bus and after its
    // restart delay comes back as `bootloader`, presented with bootInfo, in the
    // application's port.
    std::shared_ptr<hid::platform::VirtualHidDevice>
    plugApplication(hid::platform::VirtualDeviceInfo info, std::shared_ptr<ApplicationDevice> application,
                    hid::platform::VirtualDeviceInfo bootInfo, std::shared_ptr<SimDevice> bootloader);

private:
    std::shared_ptr<hid::platform::VirtualHidBus> bus_;
    std::shared_ptr<Scheduler> scheduler_;
};

} // namespace sim
