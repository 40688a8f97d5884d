#pragma once
// --simulate: a built-in simulated device on an in-process bus, which becomes
// the program's HID backend for as long as the simulation lives.
#include <memory>
#include <string>

namespace hid::platform {
class VirtualHidBus;
}

namespace sim {
class BootloaderDevice;
class SimulatedBus;
} // namespace sim

namespace cli {

// kind: pic32, pic24, pic18, or app (a PIC24 board running its application,
// 04D8:0001, which restarts into its bootloader on the loader-init report).
class Simulation {
public:
    Simulation(const std::string &kind, bool usbTiming);
    ~Simulation();
    Simulation(const Simulation &) = delete;
    Simulation &operator=(const Simulation &) = delete;

    // Seconds the bootloader's timing model spent erasing and writing flash so far.
    double flashSeconds() const;

private:
    std::shared_ptr<hid::platform::VirtualHidBus> bus_;
    std::unique_ptr<sim::SimulatedBus> simulated_;
    std::shared_ptr<sim::BootloaderDevice> bootloader_;
};

} // namespace cli
