// Unattended runs from "init.txt": load, connect, program, verify, reset, close.
#include "WindowFlowFixture.h"

#include "sim/ApplicationDevice.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"

namespace workflowtest {
namespace {

class AutomaticFlow : public WindowFlow {
protected:
    void writeInitFor(const Firmware &firmware, const std::string &pid = "003C")
    {
        writeInit("Vid=04D8\nFile=" + writeFile("firmware.hex", firmware.text) + "\nPid=" + pid + "\n");
    }
    bool waitForClose(int timeoutMs = 20000)
    {
        return hid::test::eventually([&] { return !form->isVisible(); }, timeoutMs);
    }
};

TEST_F(AutomaticFlow, AFramedDeviceIsProgrammedVerifiedResetAndTheWindowCloses)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo(), device);
    const Firmware firmware = makeFirmware(0x1D005000, 0x1800, 4);
    writeInitFor(firmware);
    openWindow();

    ASSERT_TRUE(waitForClose()) << (dump(), "");
    EXPECT_EQ(linesFrom("Verification successfull").mid(0, 2),
              (QStringList{"Verification successfull", "Application will close automaticaly"}));
    EXPECT_TRUE(flow().ProgEnd);
    EXPECT_EQ(flow().WaitCount, flow::CLOSE_TICKS + 1);
    EXPECT_TRUE(device->jumpedToApplication());
    expectHolds(*device, firmware);
}

TEST_F(AutomaticFlow, AnEightBitDeviceWithAnOlderApplicationEndsWithTheFileOnIt)
{
    auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
    const Firmware old = makeFirmware(0x1000, 0x7000, 8);
    for (const auto &[address, value] : old.bytes)
        device->flash().program(address, Bytes{value});
    simulated.plug(sim::bootloaderInfo(), device);
    const Firmware firmware = makeFirmware(0x1000, 0x900, 5);
    writeInitFor(firmware);
    openWindow();

    ASSERT_TRUE(waitForLine("Programming Done", 30000)) << (dump(), "");
    EXPECT_EQ(linesFrom("Device Erased"),
              (QStringList{"Device Erased", "Programming device ...", "Programming Done"}));
    expectHolds(*device, firmware);
    EXPECT_EQ(device->readByte(0x7000), 0xFF) << "the older application was erased first";
    EXPECT_TRUE(form->isVisible()) << "an 8-bit run is not verified, so the window stays";
}

TEST_F(AutomaticFlow, AnApplicationIsBroughtUpByLoaderInitAndProgrammed)
{
    auto bootloader = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    sim::ApplicationOptions options;
    options.restartDelay = std::chrono::milliseconds(20);
    simulated.plugApplication(sim::applicationInfo(), std::make_shared<sim::ApplicationDevice>(options),
                              sim::bootloaderInfo(), bootloader);
    const Firmware firmware = makeFirmware(0x1D005000, 0x600, 6);
    writeInitFor(firmware, "0001");
    openWindow();

    ASSERT_TRUE(waitForClose()) << (dump(), "");
    expectHolds(*bootloader, firmware);
}

TEST_F(AutomaticFlow, AFileWithNoDataInTheWindowIsNotCalledVerifiedAndTheWindowStays)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo(), device);
    writeInitFor(makeFirmware(0x1D000000, 0x100)); // below the application window
    openWindow();

    ASSERT_TRUE(waitForLine("Verification impossible: no data of the file lies in the device's flash"))
        << (dump(), "");
    QTest::qWait(500);
    EXPECT_EQ(countOf("Verification successfull"), 0);
    EXPECT_FALSE(flow().ProgEnd);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(AutomaticFlow, AVerificationMismatchLeavesTheWindowOpen)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    const Firmware old = makeFirmware(0x1D005000, 0x100, 13);
    for (const auto &[address, value] : old.bytes)
        device->flash().program(address, Bytes{value});
    simulated.plug(sim::bootloaderInfo(), device);
    writeInitFor(makeFirmware(0x1D005000, 0x100, 12));
    openWindow([this] { form->erase_state->setChecked(false); });

    ASSERT_TRUE(hid::test::eventually([&] {
        return logLines().last().startsWith("Verification failed dev:");
    })) << (dump(), "");
    QTest::qWait(500);
    EXPECT_FALSE(flow().ProgEnd);
    EXPECT_TRUE(form->isVisible());
}

} // namespace
} // namespace workflowtest
