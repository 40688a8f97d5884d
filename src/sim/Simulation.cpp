/*
 * Builds a set of simulated boards on a virtual bus of their own and hands that bus out as a
 * backend. The constructor makes one bootloader per board, plugs in either it or an application
 * that restarts into it, and keeps the bootloader so that flashSeconds can ask it for its flash
 * time later. Serial number and port are both computed from the board index, which also is the
 * bootloader's place in the list.
 */
#include "sim/Simulation.h"

#include "hid/platform/virtual/VirtualHidBus.h"
#include "sim/ApplicationDevice.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"

#include <QString>

namespace sim {
namespace {

using namespace std::chrono_literals;

// 20 ms per 4 KiB page, as a PIC32 erases.
constexpr std::chrono::nanoseconds ERASE_PER_KIB = 5ms;

sim::TimingModel timing(bool usbTiming)
{
    sim::TimingModel model;
    model.enabled = usbTiming;
    model.flashErasePerKiB = ERASE_PER_KIB;
    return model;
}

// Kinds other than pic18 and pic32 get the PIC24 bootloader, "app" and unknown words included.
std::shared_ptr<sim::BootloaderDevice> bootloaderFor(const std::string &kind, bool usbTiming)
{
    if (kind == "pic18") {
        sim::EightBitOptions options = sim::pic18Bootloader();
        options.timing = timing(usbTiming);
        return std::make_shared<sim::EightBitBootloader>(options);
    }
    sim::FramedOptions options = kind == "pic32" ? sim::pic32Bootloader() : sim::pic24Bootloader();
    options.timing = timing(usbTiming);
    return std::make_shared<sim::FramedBootloader>(options);
}

} // namespace

Simulation::Simulation(const std::string &kind, bool usbTiming, int count)
    : bus_(std::make_shared<hid::platform::VirtualHidBus>()),
      simulated_(std::make_unique<sim::SimulatedBus>(bus_))
{
    for (int board = 0; board < count; ++board) {
        auto bootloader = bootloaderFor(kind, usbTiming);
        // For "app" the bootloader is not plugged in yet, but keeping it here lets flashSeconds
        // find it under the serial number it shares with its application.
        bootloaders_.push_back(bootloader);
        const std::string serial = SerialOf(board);
        hid::platform::VirtualDeviceInfo info =
            kind == "app" ? applicationInfo(serial) : bootloaderInfo(serial);
        info.port = PortOf(board);
        if (kind == "app") {
            sim::ApplicationOptions application;
            application.timing = timing(usbTiming);
            simulated_->plugApplication(info, std::make_shared<sim::ApplicationDevice>(application),
                                        sim::bootloaderInfo(serial), bootloader);
        } else {
            simulated_->plug(info, bootloader);
        }
    }
}

Simulation::~Simulation()
{
    // Members are destroyed in reverse order, which would release bootloaders_ first; the reset
    // ends delayed replies before that.
    simulated_.reset();
}

std::shared_ptr<hid::platform::Backend> Simulation::Backend() const
{
    return bus_;
}

std::string Simulation::SerialOf(int board)
{
    // The precision is a minimum width: board 0 gives SIM0001, board 9999 gives SIM10000.
    return QString::asprintf("SIM%.4d", board + 1).toStdString();
}

std::string Simulation::PortOf(int board)
{
    return "sim-" + std::to_string(board + 1);
}

double Simulation::flashSeconds(const std::string &serial) const
{
    for (std::size_t board = 0; board < bootloaders_.size(); ++board)
        if (SerialOf(static_cast<int>(board)) == serial)
            return std::chrono::duration<double>(bootloaders_[board]->flashBusy()).count();
    return 0;
}

} // namespace sim
