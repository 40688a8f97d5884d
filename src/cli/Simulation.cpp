/*
 * Builds a simulated board, plugs it into an in-process bus and installs that bus as the HID
 * backend, so the rest of the program lists and opens it like a real device. The destructor takes
 * both away again. The backend is one setting for the whole program, so two simulations should not
 * overlap.
 */
#include "cli/Simulation.h"

#include "hid/platform/HidPlatform.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "sim/ApplicationDevice.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"

namespace cli {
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

std::shared_ptr<sim::BootloaderDevice> bootloaderFor(const std::string &kind, bool usbTiming)
{
    if (kind == "pic18") {
        sim::EightBitOptions options = sim::pic18Bootloader();
        options.timing = timing(usbTiming);
        return std::make_shared<sim::EightBitBootloader>(options);
    }
    // Everything but pic18 and pic32 gets the PIC24 bootloader, "app" included.
    sim::FramedOptions options = kind == "pic32" ? sim::pic32Bootloader() : sim::pic24Bootloader();
    options.timing = timing(usbTiming);
    return std::make_shared<sim::FramedBootloader>(options);
}

} // namespace

Simulation::Simulation(const std::string &kind, bool usbTiming)
    : bus_(std::make_shared<hid::platform::VirtualHidBus>()),
      simulated_(std::make_unique<sim::SimulatedBus>(bus_)), bootloader_(bootloaderFor(kind, usbTiming))
{
    hid::platform::setBackend(bus_);
    if (kind == "app") {
        sim::ApplicationOptions application;
        application.timing = timing(usbTiming);
        // The application is given the bootloader it restarts into; bootloader_ keeps that same
        // object, so its flash time can be read later.
        simulated_->plugApplication(sim::applicationInfo(),
                                    std::make_shared<sim::ApplicationDevice>(application),
                                    sim::bootloaderInfo(), bootloader_);
    } else {
        simulated_->plug(sim::bootloaderInfo(), bootloader_);
    }
}

Simulation::~Simulation()
{
    // The simulated devices go first, while the bus is still installed.
    simulated_.reset();
    hid::platform::setBackend(nullptr);
}

double Simulation::flashSeconds() const
{
    // Converts the clock's duration to fractional seconds: 1500 ms gives 1.5.
    return std::chrono::duration<double>(bootloader_->flashBusy()).count();
}

} // namespace cli
