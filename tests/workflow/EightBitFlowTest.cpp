// An 8-bit bootloader through the window: the fall-back from the framed query,
// Program, and the read-back with the dump view.
#include "WindowFlowFixture.h"

#include "flow/EightBitProtocol.h"

#include "app/DumpView.h"
#include "sim/EightBitBootloader.h"

#include <QComboBox>

namespace workflowtest {
namespace {

// Drives the form against a simulated 8-bit bootloader and checks the log lines as well as the
// simulated flash. Each test plugs the device before it opens the window, waits for the last
// region line of the query, and only then clicks a button. The pointer plugEightBit returns is the
// very device on the simulated bus, so a test can fill the flash beforehand and read it afterwards
// without going through the workflow.
class EightBitFlow : public WindowFlow {
protected:
    std::shared_ptr<sim::EightBitBootloader> plugEightBit()
    {
        auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
        simulated.plug(sim::bootloaderInfo(), device);
        return device;
    }
    // The eeprom line is the last of the four region lines; waiting for an earlier one could let a
    // test go on before the regions are all logged.
    bool waitForQuery() { return waitForLine("eeprom memory  start F00000 size 000100"); }
};

TEST_F(EightBitFlow, TheUnansweredFramedQueryFallsBackAndLogsTheRegions)
{
    plugEightBit();
    openWindow();
    ASSERT_TRUE(waitForQuery());
    EXPECT_EQ(
        linesFrom("program memory start 001000 size 007000"),
        (QStringList{"program memory start 001000 size 007000", "user ID        start 200000 size 000008",
                     "config memory  start 300000 size 00000E", "eeprom memory  start F00000 size 000100"}));
    EXPECT_EQ(form->ComboBox2->currentText(), "8");
    EXPECT_EQ(flow().Request(), flow::TRequest::NONE);
    ASSERT_NE(flow().eightBit(), nullptr);
    EXPECT_EQ(flow().eightBit()->programMemory().start, 0x1000u);
    EXPECT_EQ(flow().eightBit()->programMemory().length, 0x7000u);
}

TEST_F(EightBitFlow, ProgramErasesThenWritesTheFileAndNothingElse)
{
    auto device = plugEightBit();
    // Old contents fill all of program memory, 0x1000 to 0x7FFF, so addresses beyond the new file
    // show whether an erase took place.
    const Firmware old = makeFirmware(0x1000, 0x7000, 3);
    for (const auto &[address, value] : old.bytes)
        device->flash().program(address, Bytes{value});
    openWindow();
    ASSERT_TRUE(waitForQuery());
    // Below program memory (the bootloader's own) and above it: never sent, even
    // when a file that overlaps the bootloader is let through.
    const Firmware firmware = makeFirmware(0x1000, 0x1234, 11);
    Firmware loaded = firmware;
    // Added to the text alone: firmware.bytes stays without these 16 bytes, so expectHolds
    // compares program memory only.
    loaded.text = hextest::data(0x0800, 16) + firmware.text;
    loadFile(loaded);
    // Without this option a file reaching below program memory is refused as a whole, and the run
    // would not get as far as leaving the record out.
    form->boot_area->setChecked(true);

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull"));
    EXPECT_EQ(countOf("bootloader area 000800-00080F: 16 bytes, not written (the bootloader's own block)"), 1);
    EXPECT_EQ(linesFrom("Device Erased"), (QStringList{"Device Erased", "Programming device ...", "Programming Done",
                                                       "Verifying device ...", "Verification successfull"}));
    EXPECT_EQ(form->ProgressBar1->value(), 100);
    EXPECT_TRUE(device->programCompleted());
    expectHolds(*device, firmware);
    // The new file ends at 0x1000 + 0x1234 - 1 = 0x2233, so 0x3000 held old data and nothing in
    // this run rewrites it.
    EXPECT_EQ(device->readByte(0x3000), 0xFF) << "erased before programming";
    EXPECT_EQ(device->readByte(0x0800), 0xFF);
    EXPECT_FALSE(flow().RunRunning());
}

// A run places its file once, as it starts: a file handed to the connection
// while the board erases is the next run's.
TEST_F(EightBitFlow, AProgramRunKeepsTheFileItStartedWith)
{
    sim::EightBitOptions options = sim::pic18Bootloader();
    // Keeps the erase unanswered long enough for setRecords to come before any record is sent.
    options.eraseTime = std::chrono::milliseconds(500);
    auto device = std::make_shared<sim::EightBitBootloader>(options);
    simulated.plug(sim::bootloaderInfo(), device);
    openWindow();
    ASSERT_TRUE(waitForQuery());
    const Firmware first = makeFirmware(0x1000, 0x100, 5);
    loadFile(first);
    loader::SharedRecords next;
    // Same range as the first file but other contents, so the flash tells which of the two was
    // written.
    ASSERT_TRUE(loader::Load_Program(writeFile("next.hex", makeFirmware(0x1000, 0x100, 6).text), next));

    form->B_Program->click();
    flow().setRecords(next); // before the erase is confirmed
    ASSERT_TRUE(waitForLine("Verification successfull")) << (dump(), "");
    expectHolds(*device, first);
}

TEST_F(EightBitFlow, ProgramWithoutAFileIsRefusedBeforeAnythingIsErased)
{
    auto device = plugEightBit();
    device->flash().program(0x1000, Bytes{0x12});
    openWindow();
    ASSERT_TRUE(waitForQuery());
    form->B_Program->click();
    EXPECT_EQ(logLines().last(), "No file loaded: nothing to program");
    // An erase would reach the device only after the click has returned, so the byte is watched
    // for a while instead of read once.
    EXPECT_TRUE(hid::test::holdsFor([&] { return device->readByte(0x1000) == 0x12; }, 100));
    EXPECT_EQ(device->readByte(0x1000), 0x12);
}

TEST_F(EightBitFlow, LoadDeviceReadsEveryRegionBackForTheDumpView)
{
    auto device = plugEightBit();
    const Firmware firmware = makeFirmware(0x1100, 0x40, 21);
    for (const auto &[address, value] : firmware.bytes)
        device->flash().program(address, Bytes{value});
    openWindow();
    ASSERT_TRUE(waitForQuery());

    form->B_dev_load->click();
    ASSERT_TRUE(waitForLine("Load config data", 30000)) << (dump(), "");
    // The config line can appear while that region is still being read; the images are complete
    // only when the run has ended.
    ASSERT_TRUE(hid::test::eventually([&] { return !flow().RunRunning(); }));
    EXPECT_EQ(linesFrom("Load program data"),
              (QStringList{"Load program data", "Load eeprom data", "Load config data"}));
    const auto &image = form->DumpImages;
    for (const auto &[address, value] : firmware.bytes)
        ASSERT_EQ(image.PROGRAM_DATA[address], value) << std::hex << address;
    EXPECT_EQ(image.PROGRAM_DATA[0x7FE0], 0xFF);
    // EPROM_DATA counts from the start of its region, while PROGRAM_DATA is indexed by the device
    // address itself.
    EXPECT_EQ(image.EPROM_DATA[0], device->readByte(0xF00000));
    // The last request stays readable after its run, so RunRunning, not Request, tells whether one
    // is going.
    EXPECT_EQ(flow().Request(), flow::TRequest::LOAD);

    form->B_Show->click();
    const QStringList dump = form->Memo1->toPlainText().split(QLatin1Char('\n'));
    // The dump starts at the first programmed address, 0x1100, not at the start of program memory,
    // 0x1000.
    EXPECT_EQ(dump.first(), app::Fill(image.PROGRAM_DATA, 0x1100).first());
    EXPECT_TRUE(dump.first().startsWith("1100 "));
}

} // namespace
} // namespace workflowtest
