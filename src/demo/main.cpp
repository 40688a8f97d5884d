// picboot with no board attached: the same window on the in-process HID bus,
// where a simulated bootloader with USB full-speed timing is plugged in, and a
// sample firmware for it. PICBOOT_DEMO_DEVICE chooses the device: pic32 (the
// default), pic24 or pic18; PICBOOT_DEMO_BOARDS how many of it are plugged in
// (1 to 8, each in a port of its own: a station has slots to show). With no
// display the demo runs unattended.
#include "app/Application.h"
#include "app/TForm2.h"
#include "demo/DemoWindow.h"
#include "demo/SamplePath.h"
#include "demo/UnattendedRun.h"
#include "process/StandardDescriptors.h"
#include "sim/Simulation.h"

#include <cstdio>
#include <memory>

namespace {
constexpr int MAX_BOARDS = 8;
}

int main(int argc, char **argv)
{
    process::ReopenClosedStandardDescriptors();
    const QString name = qEnvironmentVariable("PICBOOT_DEMO_DEVICE", QStringLiteral("pic32"));
    const auto device = demo::deviceNamed(name.toStdString());
    if (!device) {
        std::fprintf(stderr, "picboot-demo: PICBOOT_DEMO_DEVICE is pic32, pic24 or pic18, not %s\n",
                     qPrintable(name));
        return 2;
    }
    bool counted = false;
    const int boards = qEnvironmentVariable("PICBOOT_DEMO_BOARDS", QStringLiteral("1")).toInt(&counted);
    if (!counted || boards < 1 || boards > MAX_BOARDS) {
        std::fprintf(stderr, "picboot-demo: PICBOOT_DEMO_BOARDS is a number from 1 to %d\n", MAX_BOARDS);
        return 2;
    }
    app::Application application(argc, argv);
    sim::Simulation board(name.toStdString(), true, boards);
    const bool unattended = demo::runsUnattended();

    demo::DemoWindow Form1(board.Backend(), unattended);
    app::TForm2 Form2;
    Form1.Form2 = &Form2;
    Form1.setOpenDialog(std::make_unique<demo::SampleDialog>(&Form1, demo::samplePath(*device), !unattended));
    std::unique_ptr<demo::UnattendedRun> run;
    if (unattended)
        run = std::make_unique<demo::UnattendedRun>(Form1);
    Form1.show();
    return application.exec();
}
