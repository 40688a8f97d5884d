#pragma once
// --simulate: a built-in simulated device on an in-process bus, which becomes
// the program's HID backend for as long as the simulation lives.
#include <memory>
#include <string>
#include <vector>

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
// count boards of that kind, serial numbers SIM0001 upwards.
class Simulation {
public:
    Simulation(const std::string &kind, bool usbTiming, int count = 1);
    ~Simulation();
    Simulation(const Simulation &) = delete;
    Simulation &operator=(const Simulation &) = delete;

    // Seconds the timing model of the board with this serial number spent erasing
    // and writing flash so far; 0 for another serial.
    double flashSeconds(const std::string &serial) const;

    static std::string SerialOf(int board);

private:
    std::shared_ptr<hid::platform::VirtualHidBus> bus_;
    std::unique_ptr<sim::SimulatedBus> simulated_;
    std::vector<std::shared_ptr<sim::BootloaderDevice>> bootloaders_;
};

} // namespace cli
