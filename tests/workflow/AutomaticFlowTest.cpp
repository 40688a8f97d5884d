// Unattended runs from "init.txt": load, connect, program, verify, reset, close.
#include "WindowFlowFixture.h"

#include "sim/ApplicationDevice.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"

#include <mutex>

namespace workflowtest {
namespace {

// Every test plugs its simulated device and writes init.txt before openWindow(), because showing
// the window starts the sequence and a later setting would miss it. The run then goes on by
// itself; a test follows it through the log, the state of flow() and the window's visibility, and
// finally compares the simulated flash with the firmware.
class AutomaticFlow : public WindowFlow {
protected:
    // The firmware goes into a file with a fixed name, so a second call in the same test leaves
    // the path as it was and replaces the content. The pid is hexadecimal text as init.txt holds
    // it; a test with an application board passes that board's identifier instead of the
    // bootloader's.
    void writeInitFor(const Firmware &firmware, const std::string &pid = "003C")
    {
        writeInit("Vid=04D8\nFile=" + writeFile("firmware.hex", firmware.text) + "\nPid=" + pid + "\n");
    }
    // Puts 0x100 zero bytes straight into the simulated flash, without the protocol, at the
    // address where the tests' PIC32 firmware starts. With the erase option off, programming over
    // them ends in a verification failure.
    static void fillOld(sim::FramedBootloader &device)
    {
        device.flash().program(0x1D005000, Bytes(0x100, 0x00));
    }
    // A window that is no longer visible counts as closed. The result is false when that has not
    // happened within the timeout, so callers assert it before they look at the device.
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

    // The comma expression calls dump() for its effect and streams an empty text. googletest
    // evaluates the streamed part only when the assertion fails, so a passing run prints nothing.
    ASSERT_TRUE(waitForClose()) << (dump(), "");
    // The comparison stops after two lines, so whatever is logged after the closing message does
    // not matter.
    EXPECT_EQ(linesFrom("Verification successfull").mid(0, 2),
              (QStringList{"Verification successfull", "Application will close automaticaly"}));
    EXPECT_TRUE(flow().ProgEnd());
    // The count ends one past CLOSE_TICKS: the window closes on the tick after the limit is
    // reached, not on the one that reaches it.
    EXPECT_EQ(flow().WaitCount(), flow::CLOSE_TICKS + 1);
    EXPECT_TRUE(device->jumpedToApplication());
    expectHolds(*device, firmware);
}

TEST_F(AutomaticFlow, AnEightBitDeviceWithAnOlderApplicationIsVerifiedResetAndTheWindowCloses)
{
    auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
    // The older application fills 0x1000 to 0x7FFF, while the new firmware below ends before
    // 0x1900. Addresses between the two ends can show an erase that programming alone would not.
    const Firmware old = makeFirmware(0x1000, 0x7000, 8);
    // The image is held as pairs of address and value, so it is put into flash one byte at a time.
    for (const auto &[address, value] : old.bytes)
        device->flash().program(address, Bytes{value});
    simulated.plug(sim::bootloaderInfo(), device);
    const Firmware firmware = makeFirmware(0x1000, 0x900, 5);
    writeInitFor(firmware);
    openWindow();

    ASSERT_TRUE(waitForClose(30000)) << (dump(), "");
    EXPECT_EQ(linesFrom("Device Erased").mid(0, 6),
              (QStringList{"Device Erased", "Programming device ...", "Programming Done", "Verifying device ...",
                           "Verification successfull", "Application will close automaticaly"}));
    expectHolds(*device, firmware);
    // 0x7000 held a byte of the older application and lies beyond the new firmware's last address,
    // 0x18FF. It reads 0xFF because of the erase, not because something was programmed there.
    EXPECT_EQ(device->readByte(0x7000), 0xFF) << "the older application was erased first";
    EXPECT_TRUE(bus->devices().empty()) << "the 8-bit reset request starts the application";
}

TEST_F(AutomaticFlow, AnApplicationIsBroughtUpByLoaderInitAndProgrammed)
{
    auto bootloader = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    sim::ApplicationOptions options;
    options.restartDelay = std::chrono::milliseconds(20);
    simulated.plugApplication(sim::applicationInfo(), std::make_shared<sim::ApplicationDevice>(options),
                              sim::bootloaderInfo(), bootloader);
    const Firmware firmware = makeFirmware(0x1D005000, 0x600, 6);
    // 0001 is the application's product identifier; the bootloader has 003C. The start-up scan
    // therefore meets the application first, and programming is reached by way of loader-init.
    writeInitFor(firmware, "0001");
    openWindow();

    ASSERT_TRUE(waitForClose()) << (dump(), "");
    expectHolds(*bootloader, firmware);
}

TEST_F(AutomaticFlow, AFileWithNoDataInTheWindowIsNotCalledVerifiedAndTheWindowStays)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo(), device);
    writeInitFor(makeFirmware(0x1FC00000, 0x100)); // boot flash: outside the application window
    openWindow();

    ASSERT_TRUE(waitForLine("No data of the file lies in the device's flash: nothing to program")) << (dump(), "");
    // The log line alone does not prove that the run is over, so the state must also stay
    // unchanged for half a second, in case a success message or the close comes late.
    EXPECT_TRUE(hid::test::holdsFor(
        [&] { return countOf("Verification successfull") == 0 && !flow().ProgEnd() && form->isVisible(); }, 500));
    // The three conditions are repeated one by one so that a failure tells which of them broke;
    // the combined one above cannot.
    EXPECT_EQ(countOf("Verification successfull"), 0);
    EXPECT_FALSE(flow().ProgEnd());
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
    // The erase option is cleared in the callback given to openWindow(), as the unattended run may
    // have passed the erase by the time a later statement ran. The old bytes then stay under the
    // new ones and cause the mismatch.
    openWindow([this] { form->erase_state->setChecked(false); });

    ASSERT_TRUE(hid::test::eventually([&] {
        return logLines().last().startsWith("Verification failed dev:");
    })) << (dump(), "");
    EXPECT_TRUE(hid::test::holdsFor([&] { return !flow().ProgEnd() && form->isVisible(); }, 500));
    EXPECT_FALSE(flow().ProgEnd());
    EXPECT_TRUE(form->isVisible());
}

// A bootloader of version 1.1 reports no window: unattended mode programs and
// verifies it over the file's own range, starts it and closes.
TEST_F(AutomaticFlow, ABootloaderWithoutAWindowIsVerifiedStartedAndTheWindowCloses)
{
    sim::FramedOptions options = sim::pic24Bootloader();
    // The minor version is the one option changed from the usual PIC24 simulator, and it is enough
    // to take the window away.
    options.versionMinor = 1;
    auto device = std::make_shared<sim::FramedBootloader>(options);
    simulated.plug(sim::bootloaderInfo(), device);
    const Firmware firmware = makeFirmware(0x3000, 0x100, 7, true);
    writeInitFor(firmware);
    openWindow();

    ASSERT_TRUE(waitForClose()) << (dump(), "");
    EXPECT_EQ(countOf("Verification successfull"), 1);
    EXPECT_TRUE(device->jumpedToApplication());
    expectHolds(*device, firmware);
}

// The identifier dialog closes into an activation: after a failed start-up its
// scan still runs, with the identifiers just entered.
TEST_F(AutomaticFlow, AfterAFailedStartUpNewIdentifiersAreScanned)
{
    hid::platform::VirtualDeviceInfo info = sim::bootloaderInfo();
    // 0x0042 differs from the 0x003C looked for at the start, and init.txt has no Pid line here.
    // The board stays unfound until the identifiers change.
    info.productId = 0x0042;
    simulated.plug(info, std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader()));
    // An empty placeholder is written to obtain a path in the test's directory; with the suffix
    // added, the path names a file that was never created.
    writeInit("File=" + writeFile("placeholder", "") + ".missing.hex\n");
    openWindow();
    ASSERT_TRUE(hid::test::eventually([&] { return logLines().last().startsWith("Start-up stopped: "); }))
        << (dump(), "");
    EXPECT_EQ(countOf("BootLoader Found"), 0);

    // The identifiers must be set before the activation, since its scan uses the values it finds
    // then.
    flow().setIdentifiers(0x04D8, 0x0042); // as the dialog leaves them
    form->FormActivate();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L")) << (dump(), "");
    EXPECT_EQ(countOf("BootLoader Found"), 1);
    // writeFile() is called again for the same name merely to rebuild the path that the message
    // contains.
    EXPECT_EQ(countOf("Start-up stopped: " + QString::fromStdString(writeFile("placeholder", "")) +
                      ".missing.hex: the file cannot be opened"),
              1)
        << "the failed settings are not tried again";
}

// Errors of the activation sequence are logged once: an error box would activate
// the window again, and the sequence would raise it again, forever.
struct StartUpError {
    const char *name;
    const char *file; // what init.txt names: "damaged" or "missing"
};

// The parameter comes in through WithParamInterface because AutomaticFlow is already a googletest
// fixture; TestWithParam would bring in a second testing::Test base.
class StartUpErrors : public AutomaticFlow, public ::testing::WithParamInterface<StartUpError> {};

// The number of stops is followed through three stages: 1 after the start and three further
// activations, 2 after a click and one more activation, and then a changed init.txt that runs
// through to the close.
TEST_P(StartUpErrors, AreLoggedOnceUntilTheSettingsChangeOrTheUserActs)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo(), device);
    // The damaged record announces 0x10 data bytes, but has two characters that are not
    // hexadecimal digits and then ends. That file can be opened but not read as Intel HEX, while
    // the missing one cannot be opened at all.
    const std::string path = std::string(GetParam().file) == "damaged"
                                 ? writeFile("firmware.hex", ":10000000zz\n" + hextest::endOfFile)
                                 : writeFile("placeholder", "") + ".missing.hex";
    writeInit("File=" + path + "\nPid=003C\n");
    openWindow();
    ASSERT_TRUE(hid::test::eventually([&] { return logLines().last().startsWith("Start-up stopped: "); }))
        << (dump(), "");
    for (int i = 0; i < 3; ++i)
        form->FormActivate();
    // Lines are counted by their beginning, because the rest depends on the path and on the kind
    // of error.
    const auto stops = [&] {
        const QStringList lines = logLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [](const QString &l) { return l.startsWith("Start-up stopped: "); }));
    };
    EXPECT_TRUE(hid::test::holdsFor([&] { return stops() == 1; }, 200));
    EXPECT_EQ(stops(), 1) << (dump(), "");
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_FALSE(flow().AutoLoad());

    form->B_Connect->click(); // the user acts: the next activation tries again
    form->FormActivate();
    // This is read without waiting: the retry has logged its stop by the time FormActivate()
    // returns.
    EXPECT_EQ(stops(), 2) << (dump(), "");

    // In the damaged case this replaces firmware.hex under the same path. The text of init.txt
    // changes in both cases, if only by its Vid line.
    const Firmware firmware = makeFirmware(0x1D005000, 0x100);
    writeInitFor(firmware); // changed settings: taken at once
    form->FormActivate();
    ASSERT_TRUE(waitForClose()) << (dump(), "");
    expectHolds(*device, firmware);
}

// The last argument turns the case's name into the test's suffix, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StartUpErrors,
                         ::testing::Values(StartUpError{"DamagedFile", "damaged"},
                                           StartUpError{"MissingFile", "missing"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each board is programmed once per start: a later rescan that finds it again
// (it came back, or was never reset) starts no second run.
TEST_F(AutomaticFlow, ARescanDuringTheCloseCountStartsNoSecondRun)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo(), device);
    writeInitFor(makeFirmware(0x1D005000, 0x100));
    openWindow();
    ASSERT_TRUE(waitForLine("Application will close automaticaly")) << (dump(), "");
    // The board comes back in its bootloader while the window counts to its close.
    simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader()));
    ASSERT_TRUE(waitForClose()) << (dump(), "");
    // A run with the default options logs this line as it erases, so a count of 1 means that the
    // second board was not started on.
    EXPECT_EQ(countOf("Erasing..."), 1) << (dump(), "");
}

TEST_F(AutomaticFlow, ABoardWhoseRunFailedIsNotProgrammedAgainOnARescan)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    fillOld(*device);
    simulated.plug(sim::bootloaderInfo(), device);
    writeInitFor(makeFirmware(0x1D005000, 0x100, 12));
    openWindow([this] { form->erase_state->setChecked(false); });
    ASSERT_TRUE(hid::test::eventually([&] { return logLines().last().startsWith("Verification failed dev:"); }))
        << (dump(), "");
    // A change of devices is reported although nothing was unplugged, so the rescan meets the same
    // board in the same plug-in.
    flow().devicesChanged();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    EXPECT_TRUE(hid::test::holdsFor([&] { return countOf("Device programmed") <= 1; }, 300));
    EXPECT_EQ(countOf("Device programmed"), 1) << (dump(), "");
    EXPECT_EQ(countOf("Not programmed again: SIM0001 was programmed since it was plugged in; replug it to "
                      "program it again"),
              1);
}

// Once per plug-in, not once per start: the same board (its serial number)
// replugged after a failed run is programmed again. Originally it was passed
// over in silence until the program was started again.
TEST_F(AutomaticFlow, AFailedBoardRepluggedIsProgrammedAgain)
{
    sim::FramedOptions failing = sim::pic32Bootloader();
    failing.faults.dropReply = 4; // two boot-info replies (scan, connect), the erase, then a program reply
    auto plugged = simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(failing));
    const Firmware firmware = makeFirmware(0x1D005000, 0x100, 12);
    writeInitFor(firmware);
    // The dropped reply is never going to come, so a short limit for program replies makes the run
    // fail soon.
    openWindow([this] { setLimits([](flow::ReplyLimits &l) { l.program = 20; }); });
    ASSERT_TRUE(waitForLine("Device did not answer the program request")) << (dump(), "");

    bus->unplug(*plugged);
    // The removal has to be noticed before the next plug. If both happened at once, the board
    // could seem never to have left and would be refused as already programmed.
    ASSERT_TRUE(hid::test::eventually([&] { return countOf("USB devices changed") >= 1; })) << (dump(), "");
    // This is a fresh simulator without the fault, but it is plugged with the same device
    // information and so the same serial number. To the window it is the same board.
    auto board = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo(), board);
    ASSERT_TRUE(waitForClose()) << (dump(), "");
    expectHolds(*board, firmware);
}

// Answers nothing; keeps the first two bytes of every report it gets.
class SilentDevice : public sim::SimDevice {
public:
    // The empty response means that no reply is sent. The payload must have at least two bytes,
    // and the lock is needed because the test reads the list while reports still arrive.
    sim::Response receive(std::span<const std::uint8_t> payload) override
    {
        std::lock_guard lock(mutex_);
        heads_.push_back({payload[0], payload[1]});
        return {};
    }
    std::chrono::nanoseconds reportTime() const override { return {}; }
    // Returns a copy made under the lock, so a caller can loop over it while receive() appends
    // more.
    std::vector<std::pair<int, int>> heads() const
    {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, int>> heads_;
};

TEST_F(AutomaticFlow, NothingThatErasesGoesToADeviceThatNeverAnswered)
{
    auto device = std::make_shared<SilentDevice>();
    simulated.plug(sim::bootloaderInfo(), device);
    writeInitFor(makeFirmware(0x1D005000, 0x100));
    openWindow();
    // At least three reports must have arrived first; with an empty list the check for erases
    // would pass without having tested anything.
    ASSERT_TRUE(hid::test::eventually([&] { return device->heads().size() >= 3; }, 10000)) << (dump(), "");
    const auto noErase = [&] {
        // A silent device does not reveal which protocol it speaks, so the erase of both is looked
        // for. A first byte 0x04 is the 8-bit one; the framed one needs both bytes, so 0x01 0x02
        // counts and 0x01 0x01 does not.
        for (const auto &[first, second] : device->heads())
            if (first == 0x04 || (first == 0x01 && second == 0x02))
                return false;
        return true;
    };
    EXPECT_TRUE(hid::test::holdsFor(noErase, 300));
    for (const auto &[first, second] : device->heads()) {
        EXPECT_NE(first, 0x04) << "an 8-bit erase went out";
        EXPECT_FALSE(first == 0x01 && second == 0x02) << "a framed erase went out";
    }
    EXPECT_TRUE(form->isVisible());
}

} // namespace
} // namespace workflowtest
