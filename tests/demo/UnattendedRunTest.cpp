// The unattended demo ends the program with the outcome of its steps: 0 only
// after the sample was programmed and verified (8-bit: programmed) and the
// device reset, 1 when a step failed.
#include "demo/UnattendedRun.h"
#include "loader/HexWriter.h"
#include "demo/DemoWindow.h"
#include "demo/SampleFirmware.h"
#include "hid/platform/HidPlatform.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using demo::DemoDevice;

// Each case runs the demo window against one simulated bootloader on a virtual bus and compares
// the event loop's exit code and the window's log with the values in its table row. The fixture
// first writes the sample firmware for the row's device to a temporary hex file. The test then
// plugs the simulated device, hands the window that file through its open dialog and lets the
// unattended run drive it until the loop ends. Fixture, simulation and window all share one bus
// object.
struct RunCase {
    const char *name;
    DemoDevice device;
    std::uint32_t leaveBusAfterReports; // 0: stays
    int status;
    const char *successLine; // in the log exactly when the run succeeded
};

std::shared_ptr<sim::BootloaderDevice> bootloaderFor(const RunCase &run)
{
    // The 8-bit device has its own options type and simulator class, so it returns early; the
    // other two differ only in their framed options.
    if (run.device == DemoDevice::Pic18) {
        sim::EightBitOptions options = sim::pic18Bootloader();
        options.faults.leaveBusAfterReports = run.leaveBusAfterReports;
        return std::make_shared<sim::EightBitBootloader>(options);
    }
    sim::FramedOptions options =
        run.device == DemoDevice::Pic32 ? sim::pic32Bootloader() : sim::pic24Bootloader();
    options.faults.leaveBusAfterReports = run.leaveBusAfterReports;
    return std::make_shared<sim::FramedBootloader>(options);
}

class UnattendedRunTest : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the test body loads it.
        std::ofstream(sample().toStdString()) << loader::IntelHex(demo::sampleImage(GetParam().device));
    }

    QString sample() const { return folder.filePath(QStringLiteral("sample.hex")); }

    QTemporaryDir folder;
    std::shared_ptr<hid::platform::VirtualHidBus> bus = std::make_shared<hid::platform::VirtualHidBus>();
};

TEST_P(UnattendedRunTest, EndsTheProgramWithTheOutcomeOfItsSteps)
{
    const RunCase &run = GetParam();
    sim::SimulatedBus simulated(bus);
    simulated.plug(sim::bootloaderInfo(), bootloaderFor(run));
    demo::DemoWindow window(bus, false);
    window.setOpenDialog(std::make_unique<demo::SampleDialog>(&window, sample(), false));
    demo::UnattendedRun unattended(window);
    window.show();

    // Nothing here bounds the wait: a run that never ended the loop would hang the test.
    EXPECT_EQ(QCoreApplication::exec(), run.status);
    const QStringList log = window.Memo1->toPlainText().split(QLatin1Char('\n'));
    // The equality checks both directions: with status 1 the success line must be missing from the
    // log.
    EXPECT_EQ(log.contains(QString::fromLatin1(run.successLine)), run.status == 0);
    // Checked for failing rows too, so their failure has to come after the file was loaded.
    EXPECT_TRUE(log.contains(QStringLiteral("File: ") + sample() + QStringLiteral(" loaded")));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UnattendedRunTest,
    ::testing::Values(RunCase{"Pic32Verified", DemoDevice::Pic32, 0, 0, "Verification successfull"},
                      RunCase{"Pic24Verified", DemoDevice::Pic24, 0, 0, "Verification successfull"},
                      RunCase{"Pic18Programmed", DemoDevice::Pic18, 0, 0, "Programming Done"},
                      RunCase{"Pic32LeavesWhileProgramming", DemoDevice::Pic32, 30, 1,
                              "Verification successfull"},
                      RunCase{"Pic18LeavesWhileProgramming", DemoDevice::Pic18, 30, 1, "Programming Done"}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

} // namespace
