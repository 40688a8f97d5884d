#pragma once
// Built-in simulated boards on an in-process bus of their own, whose backend
// the owner hands to the device lists that are to see them.
#include <memory>
#include <string>
#include <vector>

namespace hid::platform {
class Backend;
class VirtualHidBus;
} // namespace hid::platform

namespace sim {

class BootloaderDevice;
class SimulatedBus;

// kind: pic32, pic24, pic18, or app (a PIC24 board running its application,
// 04D8:0001, which restarts into its bootloader on the loader-init report).
// count boards of that kind, serial numbers SIM0001 upwards, each in a port of
// its own (sim-1 upwards), so each board's bootloader is found in its port.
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
    static std::string PortOf(int board);

    std::shared_ptr<hid::platform::Backend> Backend() const;

private:
    std::shared_ptr<hid::platform::VirtualHidBus> bus_;
    std::unique_ptr<SimulatedBus> simulated_;
    std::vector<std::shared_ptr<BootloaderDevice>> bootloaders_;
};

} // namespace sim
