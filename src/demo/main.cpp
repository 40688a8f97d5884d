// picboot with no board attached: the same window on the in-process HID bus,
// where a simulated PIC24 bootloader with USB full-speed timing is plugged in.
#include "app/Application.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "hid/platform/HidPlatform.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"

#include <memory>

int main(int argc, char **argv)
{
    app::Application application(argc, argv);
    auto bus = std::make_shared<hid::platform::VirtualHidBus>();
    hid::platform::setBackend(bus);
    sim::SimulatedBus simulated(bus);
    sim::FramedOptions board = sim::pic24Bootloader();
    board.timing.enabled = true;
    simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(board));

    app::TForm1 Form1;
    app::TForm2 Form2;
    Form1.Form2 = &Form2;
    Form1.show();
    return application.exec();
}
