// What a run from the window may claim: a board is called good only when it
// holds the file, nothing is erased for a run that cannot be made, and what a
// verification does not cover is said.
#include "WindowFlowFixture.h"

#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"

#include <mutex>

namespace workflowtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Old code: what a board holds before a run.
template <class Device> void fillOld(Device &device, std::uint32_t start, std::uint32_t length)
{
    // Zero differs from the 0xFF of erased flash, so a byte that still reads 0x00 was not erased.
    device.flash().program(start, Bytes(length, 0x00));
}

// Data, then two blank 16-byte records (one whole blank 32-byte block), then data.
Firmware withBlankBlock(std::uint32_t start)
{
    Firmware f;
    // A HEX record carries only 16 address bits and no extended address record is written here, so
    // start + offset must stay below 0x10000.
    const auto at = [&](std::uint32_t offset) { return static_cast<std::uint16_t>(start + offset); };
    for (std::uint32_t offset : {0u, 0x10u, 0x20u, 0x30u, 0x40u}) {
        const bool blank = offset == 0x20 || offset == 0x30;
        Bytes data(16);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Adding the offset makes the data records differ: their first bytes are 0x11, 0x21
            // and 0x51 at offsets 0, 0x10 and 0x40. The cast drops the carry, so the last byte at
            // offset 0, 0x11 * 16 = 0x110, becomes 0x10.
            data[i] = blank ? 0xFF : static_cast<std::uint8_t>(0x11 * (i + 1) + offset);
            // Blank bytes are entered too, so expectHolds also demands 0xFF where old code used to
            // be.
            f.bytes[start + offset + static_cast<std::uint32_t>(i)] = data[i];
        }
        f.text += hextest::record(0x00, at(offset), data);
    }
    f.text += hextest::endOfFile;
    return f;
}

// The single record counts as data, so the file is not refused as empty, yet a working erase alone
// would already make the board match it. That makes it the file that shows whether blank ranges
// are really read back. As in withBlankBlock, start must fit in 16 bits.
Firmware onlyBlank(std::uint32_t start)
{
    Firmware f;
    f.text = hextest::record(0x00, static_cast<std::uint16_t>(start), Bytes(16, 0xFF)) + hextest::endOfFile;
    for (std::uint32_t i = 0; i < 16; ++i)
        f.bytes[start + i] = 0xFF;
    return f;
}

// Both device families share this fixture: a test plugs one, opens the window, waits for that
// family's ready line, and after the click waits for a verdict. The plug helpers return the device
// so that its flash can be filled and read directly.
class HonestRun : public WindowFlow {
protected:
    std::shared_ptr<sim::EightBitBootloader> plugEightBit(sim::EightBitOptions options = sim::pic18Bootloader())
    {
        auto device = std::make_shared<sim::EightBitBootloader>(options);
        simulated.plug(sim::bootloaderInfo(), device);
        return device;
    }
    std::shared_ptr<sim::FramedBootloader> plugFramed(sim::FramedOptions options = sim::pic32Bootloader())
    {
        auto device = std::make_shared<sim::FramedBootloader>(options);
        simulated.plug(sim::bootloaderInfo(), device);
        return device;
    }
    bool waitForEightBit() { return waitForLine("eeprom memory  start F00000 size 000100"); }
    bool waitForFramed() { return waitForLine("Device ID: 4307 PIC32MX795F512L"); }
    // True means only that the run ended with some verdict, good or bad; the caller must check
    // which. A success counts anywhere in the log, a failure only as the last line, so after one
    // success in the same window a later call returns as soon as no run is going.
    bool waitForVerdict(int timeoutMs = 20000)
    {
        return hid::test::eventually(
            [&] {
                return !flow().RunRunning() && (countOf("Verification successfull") > 0 ||
                                                    logLines().last().startsWith("Verification failed") ||
                                                    logLines().last().startsWith("Device did not answer"));
            },
            timeoutMs);
    }
};

// 8-bit runs are verified by reading back every block of the file's range in
// program memory, blank ones included.
struct EightBitCase {
    const char *name;
    // False makes the simulated device leave its flash as it was on an erase; the run still goes
    // on to program and verify.
    bool eraseWorks;
    bool blankOnly; // the file holds only 0xFF data
    // The expected verdict, not a setting of the device.
    bool verified;
};

class EightBitVerification : public HonestRun, public ::testing::WithParamInterface<EightBitCase> {};

TEST_P(EightBitVerification, ProgramEndsVerifiedOnlyWhenTheBoardHoldsTheFile)
{
    sim::EightBitOptions options = sim::pic18Bootloader();
    options.faults.eraseDoesNothing = !GetParam().eraseWorks;
    auto device = plugEightBit(options);
    // Covers 0x1000 to 0x11FF, more than either file, so blank records lie over old code as well.
    fillOld(*device, 0x1000, 0x200);
    openWindow();
    ASSERT_TRUE(waitForEightBit());
    const Firmware firmware = GetParam().blankOnly ? onlyBlank(0x1000) : withBlankBlock(0x1000);
    loadFile(firmware);

    form->B_Program->click();
    ASSERT_TRUE(waitForVerdict()) << (dump(), "");
    EXPECT_EQ(countOf("Verification successfull"), GetParam().verified ? 1 : 0) << (dump(), "");
    // Expected in the failing cases too: a useless erase goes unnoticed until the read-back.
    // value(1) yields an empty string when no line follows, so a short log fails the comparison
    // instead of indexing out of range.
    EXPECT_EQ(linesFrom("Programming Done").value(1), "Verifying device ...");
    if (!GetParam().verified) {
        // The last two address digits are left open, since the first mismatch depends on the file;
        // both files lie within 0x1000 to 0x104F.
        EXPECT_TRUE(logLines().last().startsWith("Verification failed at 0010")) << (dump(), "");
        return;
    }
    expectHolds(*device, firmware);
    form->B_Reset->click();
    // Leaving for the application takes the bootloader off the bus, which may happen some time
    // after the click.
    EXPECT_TRUE(hid::test::eventually([&] { return bus->devices().empty(); }))
        << "the 8-bit reset request (0x08) makes the board leave for its application";
}

// The flags are eraseWorks, blankOnly and verified, in that order. Both cases with a failed erase
// must end unverified, whether or not the file holds anything but 0xFF.
INSTANTIATE_TEST_SUITE_P(Cases, EightBitVerification,
                         ::testing::Values(EightBitCase{"ABlankBlockOverAWorkingErase", true, false, true},
                                           EightBitCase{"AnEraseThatDidNothing", false, false, false},
                                           EightBitCase{"OnlyBlankDataOverOldCode", false, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HonestRun, AnEightBitRunSaysWhatOfTheFileItLeavesOut)
{
    plugEightBit();
    openWindow();
    ASSERT_TRUE(waitForEightBit());
    Firmware firmware = makeFirmware(0x1000, 0x40);
    // Goes in just before the end-of-file record, which must stay last. The extended address
    // 0x0030 supplies the upper 16 bits, so the two bytes land at 0x300000 and 0x300001.
    firmware.text.insert(firmware.text.size() - hextest::endOfFile.size(),
                         hextest::extendedAddress(0x0030) + hextest::record(0x00, 0x0000, {0x3F, 0x1E}));
    loadFile(firmware);

    form->B_Program->click();
    ASSERT_TRUE(waitForVerdict()) << (dump(), "");
    EXPECT_EQ(countOf("configuration 300000-300001: 2 bytes, not written (the config words option to write them)"),
              1)
        << (dump(), "");
    // Success is still claimed, because it speaks for program memory only; the line checked above
    // names what was left out.
    EXPECT_EQ(countOf("Verification successfull"), 1);
}

// Nothing is erased for a run that has nothing the device would store, or that
// could not send all of it: the board keeps what it holds.
struct Refusal {
    const char *name;
    int bits; // 8 or 32
    const char *file; // "none", "eof", "outside", "config", "bootloader"
    // Must equal the last log line exactly, addresses and byte counts included.
    const char *line;
};

class RefusedBeforeTheErase : public HonestRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedBeforeTheErase, TheBoardKeepsItsCode)
{
    const Refusal &c = GetParam();
    const std::string file = c.file;
    // Only the pointer of the family under test is set; the final read uses framed being null to
    // pick the other one.
    std::shared_ptr<sim::FramedBootloader> framed;
    std::shared_ptr<sim::EightBitBootloader> eightBit;
    std::uint32_t held = 0;
    if (c.bits == 8) {
        sim::EightBitOptions options = sim::pic18Bootloader();
        eightBit = plugEightBit(options);
        // The first address of program memory, where an erase would certainly show.
        held = options.programMemory.start;
        fillOld(*eightBit, held, 0x40);
    } else {
        framed = plugFramed();
        held = framed->options().flashStart;
        fillOld(*framed, held, 0x40);
    }
    openWindow();
    ASSERT_TRUE(c.bits == 8 ? waitForEightBit() : waitForFramed());
    Firmware firmware;
    if (file == "eof")
        firmware.text = hextest::endOfFile;
    else if (file == "outside")
        firmware = makeFirmware(0x1FC00000, 0x100); // boot flash: outside the application window
    else if (file == "bootloader" && c.bits == 32)
        firmware = makeFirmware(0x1D000000, 0x100); // program flash below the application window
    else if (file == "bootloader")
        firmware = makeFirmware(0x0000, 0x1100); // linked at 0: into the bootloader's block and on
    else if (file == "config")
        firmware.text = hextest::extendedAddress(0x0030) + hextest::record(0x00, 0, {0x3F}) + hextest::endOfFile;
    // For "none" the click meets a connection that was never given a file, which is a different
    // refusal from a file without data.
    if (file != "none")
        loadFile(firmware);

    form->B_Program->click();
    // Read straight after the click without waiting: the refusal has to be logged before the click
    // returns.
    EXPECT_EQ(logLines().last(), c.line) << (dump(), "");
    EXPECT_TRUE(hid::test::holdsFor([&] { return countOf("Erasing...") == 0 && !flow().RunRunning(); }, 300));
    EXPECT_EQ(countOf("Erasing..."), 0);
    EXPECT_FALSE(flow().RunRunning());
    // The flash itself is the proof, whatever the log says: old code reads 0x00, erased flash
    // 0xFF.
    const std::uint8_t now = framed ? framed->readByte(held) : eightBit->readByte(held);
    EXPECT_EQ(now, 0x00) << "the board was erased";
}

// Neither bootloader case ticks the bootloader area option. The file linked at zero is 0x1100
// bytes long, but only the part below 0x1000 is reported, 000000-000FFF or 4096 bytes; its last
// 0x100 bytes would have been acceptable.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforeTheErase,
    ::testing::Values(
        Refusal{"FramedWithoutAFile", 32, "none", "No file loaded: nothing to program"},
        Refusal{"FramedFileWithoutDataRecords", 32, "eof", "The file holds no data records: nothing to program"},
        Refusal{"FramedFileWithNoDataInTheWindow", 32, "outside",
                "No data of the file lies in the device's flash: nothing to program"},
        Refusal{"EightBitFileWithNoProgramMemoryData", 8, "config",
                "No data of the file lies in program memory: nothing programmed"},
        Refusal{"FramedFileInTheBootloadersArea", 32, "bootloader",
                "File refused: 1D000000-1D0000FF (256 bytes) lies in the bootloader's area below the flash "
                "window (1D005000): link the application for the bootloader's offset (the bootloader area "
                "option to go on anyway)"},
        Refusal{"EightBitFileLinkedAtZero", 8, "bootloader",
                "File refused: 000000-000FFF (4096 bytes) lies in the bootloader's area below program memory "
                "(001000): link the application for the bootloader's offset (the bootloader area option to go on "
                "anyway)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HonestRun, FramedDataOutsideTheFlashIsSentButSaidToBeUnverified)
{
    auto device = plugFramed();
    openWindow();
    ASSERT_TRUE(waitForFramed());
    const Firmware inside = makeFirmware(0x1D005000, 0x100);
    Firmware firmware = inside;
    firmware.text = makeFirmware(0x1FC02FF0, 0x10).text; // configuration words, above program flash
    // Cuts the end-of-file record from the first part, because a reader stops there and the
    // records of the second part would be lost.
    firmware.text.resize(firmware.text.size() - hextest::endOfFile.size());
    firmware.text += inside.text;
    loadFile(firmware);

    form->B_Program->click();
    ASSERT_TRUE(waitForVerdict()) << (dump(), "");
    // The 0x10 bytes from 0x1FC02FF0 end at 0x1FC02FFF. They are sent all the same, so the log has
    // to say that the success below does not cover them.
    EXPECT_EQ(countOf("Sent but not verified: 16 bytes of the file outside the device's flash "
                      "(1FC02FF0..1FC02FFF)"),
              1)
        << (dump(), "");
    EXPECT_EQ(countOf("Verification successfull"), 1);
    expectHolds(*device, inside);
}

// Real parts take seconds to erase (8-bit) or to checksum their range (framed):
// a late answer within the time-out is taken, one beyond it is not.
struct SlowDevice {
    const char *name;
    int bits;
    double seconds;  // the erase or the checksum
    int limitTicks;  // 0: the time-out as the program has it
    const char *ends; // the line the run ends with
};

class SlowDevices : public HonestRun, public ::testing::WithParamInterface<SlowDevice> {};

// A limit of 0 ticks keeps the default time-out and expects success from a slow device; 100 ticks
// against a 5-second answer expects the run to end unanswered.
TEST_P(SlowDevices, TheRunWaitsAsLongAsItsTimeOut)
{
    const SlowDevice &c = GetParam();
    if (c.bits == 8) {
        sim::EightBitOptions options = sim::pic18Bootloader();
        options.eraseTime = std::chrono::duration<double>(c.seconds);
        plugEightBit(options);
    } else {
        sim::FramedOptions options = sim::pic32Bootloader();
        options.checksumTime = std::chrono::duration<double>(c.seconds);
        plugFramed(options);
    }
    openWindow();
    ASSERT_TRUE(c.bits == 8 ? waitForEightBit() : waitForFramed());
    if (c.limitTicks > 0)
        setLimits([&](flow::ReplyLimits &l) { (c.bits == 8 ? l.erase : l.checksum) = c.limitTicks; });
    loadFile(makeFirmware(c.bits == 8 ? 0x1000 : 0x1D005000, 0x100));

    form->B_Program->click();
    ASSERT_TRUE(waitForVerdict(30000)) << (dump(), "");
    EXPECT_EQ(logLines().last(), c.ends) << (dump(), "");
    if (c.limitTicks > 0) {
        // The erase comes before programming and the checksum after it, so an unanswered erase
        // must stop the run before that line, while an unanswered checksum finds it already
        // logged.
        EXPECT_EQ(countOf("Programming device ..."), c.bits == 8 ? 0 : 1);
    }
    // A time-out must not make the window take the board for one of the other family.
    EXPECT_EQ(form->ComboBox2->currentText(), QString::number(c.bits == 8 ? 8 : 32));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowDevices,
    ::testing::Values(SlowDevice{"EightBitEraseOfTwoAndAHalfSeconds", 8, 2.5, 0, "Verification successfull"},
                      SlowDevice{"ChecksumOfTwoSeconds", 32, 2.0, 0, "Verification successfull"},
                      SlowDevice{"EightBitEraseBeyondItsTimeOut", 8, 5.0, 100,
                                 "Device did not answer the erase request"},
                      SlowDevice{"ChecksumBeyondItsTimeOut", 32, 5.0, 100,
                                 "Device did not answer the checksum request"}),
    [](const auto &info) { return std::string(info.param.name); });

// While a request runs, nothing else may start: no other request, no other file.
TEST_F(HonestRun, ARunningProgramRunCannotBeDroppedOrHaveItsFileSwapped)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    // Simulated transfer times and 0x8000 bytes keep the run going while the checks below are
    // made.
    options.timing.enabled = true;
    auto device = plugFramed(options);
    openWindow();
    ASSERT_TRUE(waitForFramed());
    const Firmware firmware = makeFirmware(0x1D005000, 0x8000, 3);
    loadFile(firmware);

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Programming device ..."));
    for (QPushButton *b : {form->B_Verify, form->B_Erase, form->B_Program, form->B_Reset, form->B_Load})
        EXPECT_FALSE(b->isEnabled()) << qPrintable(b->text());
    // Called directly, since the disabled button would swallow a click: the workflow has to refuse
    // by itself.
    flow().verify();
    EXPECT_EQ(logLines().last(), "Busy: the running request must end first");
    // The other file starts at the same address with different contents, so taking it in mid-run
    // would show up in the flash.
    form->setOpenDialog(std::make_unique<ChosenFile>(form.get(), writeFile("other.hex", makeFirmware(0x1D005000, 0x40, 9).text)));
    form->B_LoadClick();
    EXPECT_EQ(logLines().last(), "Busy: the running request must end first");

    ASSERT_TRUE(waitForVerdict()) << (dump(), "");
    EXPECT_EQ(countOf("Verification successfull"), 1) << (dump(), "");
    expectHolds(*device, firmware);
    // The same five buttons must come back once the run is over, or the window would stay locked.
    for (QPushButton *b : {form->B_Verify, form->B_Erase, form->B_Program, form->B_Reset, form->B_Load})
        EXPECT_TRUE(b->isEnabled()) << qPrintable(b->text());
}

} // namespace
} // namespace workflowtest
