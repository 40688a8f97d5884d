// Framed bootloaders through the window: set-up, Program, Verify, Reset, and the
// ways a run can go wrong.
#include "WindowFlowFixture.h"

#include "loader/BTLoader.h"
#include "sim/DeviceFrames.h"
#include "sim/FramedBootloader.h"

#include <mutex>

#include <QCheckBox>

namespace workflowtest {
namespace {

class FramedFlow : public WindowFlow {
protected:
    std::shared_ptr<sim::FramedBootloader> plugFramed(sim::FramedOptions options)
    {
        auto device = std::make_shared<sim::FramedBootloader>(options);
        deviceOnBus = simulated.plug(sim::bootloaderInfo(), device);
        return device;
    }
    std::shared_ptr<hid::platform::VirtualHidDevice> deviceOnBus;
};

TEST_F(FramedFlow, Pic32ProgramsVerifiesAndResetsFromTheWindow)
{
    auto device = plugFramed(sim::pic32Bootloader());
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    EXPECT_EQ(form->C_Devices->currentText(), "PIC Bootloader SIM0001 PID 04D8:003C");
    EXPECT_EQ(form->ComboBox2->currentText(), "32");
    EXPECT_TRUE(form->B_Program->isEnabled());
    const Firmware firmware = makeFirmware(0x1D005000, 0x2345);
    loadFile(firmware);

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull"));
    EXPECT_EQ(linesFrom("Erasing..."), (QStringList{"Erasing...", "Device erased", "Programming device ...",
                                                    "Device programmed", "", "Verification successfull"}));
    EXPECT_EQ(form->ProgressBar1->value(), 100);
    expectHolds(*device, firmware);

    form->B_Verify->click();
    ASSERT_TRUE(hid::test::eventually([&] { return countOf("Verification successfull") == 2; }));
    form->B_Reset->click();
    EXPECT_TRUE(device->jumpedToApplication());
    EXPECT_TRUE(shown.empty()) << shown.front();
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(form->isVisible()) << "only unattended mode closes the window";
    EXPECT_TRUE(hid::test::holdsFor([&] { return countOf("BootLoader Found") == 1; }, 600));
    EXPECT_EQ(countOf("BootLoader Found"), 1) << "the showing and the activation are one activation";
}

// Keeps the command of every framed request a device receives, in order.
class RecordingDevice : public sim::SimDevice {
public:
    explicit RecordingDevice(std::shared_ptr<sim::SimDevice> inner) : inner_(std::move(inner)) {}
    sim::Response receive(std::span<const std::uint8_t> payload) override
    {
        {
            std::lock_guard lock(mutex_);
            for (const auto &body : frames_.feed(payload))
                commands_.push_back(body.at(0));
            // An 8-bit query: its code alone, the rest of the report clear.
            if (!payload.empty() && payload[0] == loader::QUERY_8BIT_DEV &&
                std::all_of(payload.begin() + 1, payload.end(), [](std::uint8_t b) { return b == 0; }))
                ++eightBitQueries_;
        }
        return inner_->receive(payload);
    }
    std::chrono::nanoseconds reportTime() const override { return inner_->reportTime(); }
    std::vector<int> commands() const
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    int eightBitQueries() const
    {
        std::lock_guard lock(mutex_);
        return eightBitQueries_;
    }

private:
    std::shared_ptr<sim::SimDevice> inner_;
    mutable std::mutex mutex_;
    sim::FrameReceiver frames_;
    std::vector<int> commands_;
    int eightBitQueries_ = 0;
};

// A whole run, request by request and line by line: replies that move the run
// on at once must not change what is asked or said, nor its order.
TEST_F(FramedFlow, AWholeRunAsksAndLogsInItsOrder)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.timing.enabled = true;
    auto device = std::make_shared<sim::FramedBootloader>(options);
    auto recorder = std::make_shared<RecordingDevice>(device);
    simulated.plug(sim::bootloaderInfo(), recorder);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    const Firmware firmware = makeFirmware(0x1D005000, 0x200); // 32 data records and 2 others
    loadFile(firmware);
    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull"));
    form->B_Reset->click();
    ASSERT_TRUE(waitForLine("USB devices changed"));

    const std::vector<int> expected{1, 2, 3, 3,
                                    3, 3, 4, 5}; // boot info, erase, 4 program frames, checksum, jump
    EXPECT_EQ(recorder->commands(), expected);
    const QStringList file{QStringLiteral("File: ") + QString::fromStdString(loadedPath()) + " loaded"};
    EXPECT_EQ(logLines(),
              QStringList({"", "BootLoader Found", "Device bootloader version 1.2",
                           "Device ID: 4307 PIC32MX795F512L"}) +
                  file +
                  QStringList({"program memory 1D005000-1D0051FF: 512 bytes, written", "Erasing...",
                               "Device erased", "Programming device ...", "Device programmed", "",
                               "Verification successfull", "USB devices changed"}));
    expectHolds(*device, firmware);
}

// A framed erase that takes seconds is answered by its own reply; meanwhile the
// device is asked nothing else, and it describes itself once per connection.
TEST_F(FramedFlow, ASlowEraseIsAskedNothingElseAndTheDeviceDescribesItselfOnce)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.timing.enabled = true;
    options.timing.flashErasePerKiB = std::chrono::milliseconds(4); // about 2 s for the window
    auto device = std::make_shared<sim::FramedBootloader>(options);
    auto recorder = std::make_shared<RecordingDevice>(device);
    simulated.plug(sim::bootloaderInfo(), recorder);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    const Firmware firmware = makeFirmware(0x1D005000, 0x200);
    loadFile(firmware);

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull", 30000)) << (dump(), "");
    EXPECT_EQ(recorder->commands(), (std::vector<int>{1, 2, 3, 3, 3, 3, 4}));
    EXPECT_EQ(recorder->eightBitQueries(), 0);
    EXPECT_EQ(countOf("Device bootloader version 1.2"), 1);
    EXPECT_EQ(countOf("Device ID: 4307 PIC32MX795F512L"), 1);
    expectHolds(*device, firmware);
}

// An erase that is never answered ends the run; the device stays framed: no
// 8-bit query goes to it and the Bits selector keeps its width.
TEST_F(FramedFlow, AnUnansweredEraseEndsTheRunAndTheDeviceStaysFramed)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.faults.dropReply = 2; // the boot-info reply is the first
    auto recorder = std::make_shared<RecordingDevice>(std::make_shared<sim::FramedBootloader>(options));
    simulated.plug(sim::bootloaderInfo(), recorder);
    openWindow();
    setLimits([](flow::ReplyLimits &l) { l.erase = 150; }); // beyond the 101 ticks of a query
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    loadFile(makeFirmware(0x1D005000, 0x80));

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Device did not answer the erase request", 10000)) << (dump(), "");
    EXPECT_TRUE(hid::test::holdsFor([&] { return recorder->eightBitQueries() == 0; }, 1200));
    EXPECT_EQ(recorder->eightBitQueries(), 0);
    EXPECT_EQ(recorder->commands(), (std::vector<int>{1, 2}));
    EXPECT_EQ(form->ComboBox2->currentText(), "32");
    EXPECT_EQ(countOf("Verification successfull"), 0);
}

// After a full erase a record of nothing but 0xFF stays home; the checksum still
// covers its bytes, and without the erase every record goes.
TEST_F(FramedFlow, RecordsOfErasedBytesAreLeftToTheErase)
{
    auto recorder = std::make_shared<RecordingDevice>(
        std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader()));
    simulated.plug(sim::bootloaderInfo(), recorder);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    Firmware firmware = makeFirmware(0x1D005000, 0x40);
    firmware.text = hextest::extendedAddress(0x1D00) + hextest::record(0x00, 0x6000, Bytes(16, 0xFF)) +
                    firmware.text;
    loadFile(firmware);

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull")) << (dump(), "");
    EXPECT_EQ(countOf("Left to the erase: 16 bytes of 0xFF, not sent"), 1);
    ASSERT_TRUE(form->Flow->LastResult());
    EXPECT_EQ(form->Flow->LastResult()->bytesLeftToErase, 16);
    EXPECT_EQ(form->Flow->LastResult()->bytesSent, 0x40);

    form->erase_state->setChecked(false);
    form->B_Program->click();
    ASSERT_TRUE(hid::test::eventually([&] { return countOf("Verification successfull") == 2; })) << (dump(), "");
    EXPECT_EQ(countOf("Left to the erase: 16 bytes of 0xFF, not sent"), 1) << "nothing is left without an erase";
    ASSERT_TRUE(form->Flow->LastResult());
    EXPECT_EQ(form->Flow->LastResult()->bytesLeftToErase, 0);
    EXPECT_EQ(form->Flow->LastResult()->bytesSent, 0x40 + 16);
}

TEST_F(FramedFlow, Pic24WithoutEraseProgramsABlankDeviceAndVerifiesPhantomBytes)
{
    auto device = plugFramed(sim::pic24Bootloader());
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 1019 PIC24FJ256GB106"));
    EXPECT_EQ(form->ComboBox2->currentText(), "16");
    const Firmware firmware = makeFirmware(0x3000, 0x1800, 7, /*phantom=*/true);
    loadFile(firmware);
    form->erase_state->setChecked(false);

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull"));
    EXPECT_EQ(countOf("Erasing..."), 0);
    EXPECT_EQ(countOf("Device erased"), 0);
    expectHolds(*device, firmware);
}

// A bootloader of version 1.1 names no device and reports no window: the file
// is programmed and verified over its own range.
TEST_F(FramedFlow, VersionOneOneLogsOnlyItsVersionAndIsVerifiedOverTheFilesRange)
{
    sim::FramedOptions options = sim::pic24Bootloader();
    options.versionMinor = 1;
    auto device = plugFramed(options);
    openWindow();
    ASSERT_TRUE(waitForLine("Device bootloader version 1.1"));
    EXPECT_TRUE(hid::test::holdsFor([&] { return logLines().last() == "Device bootloader version 1.1"; }, 50));
    EXPECT_EQ(logLines().last(), "Device bootloader version 1.1");
    EXPECT_EQ(form->ComboBox2->currentText(), "16");

    const Firmware firmware = makeFirmware(0x3000, 0x100, 4, true);
    loadFile(firmware);
    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull")) << (dump(), "");
    expectHolds(*device, firmware);
    form->B_Verify->click();
    ASSERT_TRUE(hid::test::eventually([&] { return countOf("Verification successfull") == 2; })) << (dump(), "");
}

// 0x4D00 names an 8-bit part in an earlier row of the table than the PIC32 that
// has it too; a device that answers in frames is the PIC32.
TEST_F(FramedFlow, AnIdSharedWithAnEightBitPartStaysFramed)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.deviceId = 0x4D00;
    auto device = plugFramed(options);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4D00 PIC32MX250F128B"));
    EXPECT_EQ(form->ComboBox2->currentText(), "32");
    const Firmware firmware = makeFirmware(0x1D005000, 0x400);
    loadFile(firmware);
    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull"));
    expectHolds(*device, firmware);
}

TEST_F(FramedFlow, TheBitsSelectorSetsTheEngineOnlyOnceOneIsSetUp)
{
    openWindow();
    form->ComboBox2->setCurrentIndex(0);
    emit form->ComboBox2->activated(0); // "8", with no engine yet: nothing to set
    plugFramed(sim::pic24Bootloader());
    form->B_Connect->click(); // nothing selected: a scan, which sets the bootloader up
    ASSERT_TRUE(waitForLine("Device ID: 1019 PIC24FJ256GB106"));
    EXPECT_EQ(form->ComboBox2->currentText(), "16") << "every engine starts at 16; the device chose";

    form->ComboBox2->setCurrentIndex(2);
    emit form->ComboBox2->activated(2);
    EXPECT_EQ(flow().DataBits(), 32);
}

TEST_F(FramedFlow, AnUnknownIdTakesItsWidthFromTheFlashWindow)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.deviceId = 0xBEEF;
    plugFramed(options);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: BEEF "));
    EXPECT_EQ(form->ComboBox2->currentText(), "32");
}

// A record no frame can carry (the loader never stores one; the engine still
// refuses it): the run stops there instead of calling the device programmed.
TEST_F(FramedFlow, ARecordThatCannotBeSentStopsTheRun)
{
    plugFramed(sim::pic32Bootloader());
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    loadFile(makeFirmware(0x1D005000, 0x200));
    auto altered = std::make_shared<loader::HexRecords>(*flow().Records());
    altered->HEX_DATA.at(13).Length = loader::MAX_RECORD_DATA + 1;
    flow().setRecords(altered);

    form->B_Program->click();
    ASSERT_TRUE(hid::test::eventually([&] {
        return logLines().last().startsWith("Programming stopped: record");
    })) << (dump(), "");
    EXPECT_TRUE(hid::test::holdsFor(
        [&] { return countOf("Device programmed") == 0 && countOf("Verification successfull") == 0; }, 100));
    EXPECT_EQ(countOf("Device programmed"), 0);
    EXPECT_EQ(countOf("Verification successfull"), 0);
    EXPECT_FALSE(flow().RunRunning());
}

TEST_F(FramedFlow, ProgrammingOverOldDataWithoutEraseFailsVerification)
{
    auto device = plugFramed(sim::pic32Bootloader());
    const Firmware old = makeFirmware(0x1D005000, 0x200, 99);
    for (const auto &[address, value] : old.bytes)
        device->flash().program(address, Bytes{value});
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    loadFile(makeFirmware(0x1D005000, 0x200, 5));
    form->erase_state->setChecked(false);

    form->B_Program->click();
    ASSERT_TRUE(
        hid::test::eventually([&] { return logLines().last().startsWith("Verification failed dev:"); }));
    EXPECT_EQ(countOf("Verification successfull"), 0);
}

// Program pressed while an Erase runs is refused: the erase's answer cannot
// become the start signal of a second stream of program frames.
TEST_F(FramedFlow, ProgramDuringAnEraseIsRefusedAndStartsOneStreamAfterIt)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.timing.enabled = true;
    auto device = plugFramed(options);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    const Firmware firmware = makeFirmware(0x1D005000, 0x1000);
    loadFile(firmware);
    form->erase_state->setChecked(false);

    form->B_Erase->click();
    EXPECT_FALSE(form->B_Program->isEnabled());
    flow().program(); // before the erase has been answered
    EXPECT_EQ(logLines().last(), "Busy: the running request must end first");
    ASSERT_TRUE(hid::test::eventually([&] { return !flow().RunRunning(); }));
    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull")) << (dump(), "");
    EXPECT_TRUE(hid::test::holdsFor(
        [&] { return countOf("Device programmed") == 1 && countOf("Verification successfull") == 1; }, 300));
    EXPECT_EQ(countOf("Device erased"), 1);
    EXPECT_EQ(countOf("Programming device ..."), 0);
    EXPECT_EQ(countOf("Device programmed"), 1);
    EXPECT_EQ(countOf("Verification successfull"), 1);
    expectHolds(*device, firmware);
}

// The device's checksum answers the file and range it was asked about: a file
// taken while it computes does not change what the answer is compared with, and
// an answer no verification waits for any more is never taken for a success.
TEST_F(FramedFlow, AChecksumReplyIsComparedWithWhatWasAsked)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.checksumTime = std::chrono::milliseconds(1500);
    auto device = plugFramed(options);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    const Firmware asked = makeFirmware(0x1D005000, 0x400, 1);
    loadFile(asked);
    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull")) << (dump(), "");

    loader::SharedRecords other;
    ASSERT_TRUE(loader::Load_Program(writeFile("other.hex", makeFirmware(0x1D005000, 0x800, 2).text), other));
    form->B_Verify->click();
    flow().setRecords(other); // before the reply has been handled
    ASSERT_TRUE(hid::test::eventually([&] { return countOf("Verification successfull") == 2; }))
        << (dump(), "");
    EXPECT_FALSE(logLines().last().startsWith("Verification failed"));

    setLimits([](flow::ReplyLimits &l) { l.checksum = 10; }); // the answer comes after the run has ended unanswered
    form->B_Verify->click();
    ASSERT_TRUE(waitForLine("Device did not answer the checksum request")) << (dump(), "");
    ASSERT_TRUE(waitForLine("Checksum reply ignored: no verification was waiting for it")) << (dump(), "");
    EXPECT_EQ(countOf("Verification successfull"), 2);
    expectHolds(*device, asked);
}

struct DroppedReply {
    const char *name;
    std::uint32_t reply; // counted from the boot-info reply; the file takes one program frame
    const char *line;
};

class DroppedReplies : public FramedFlow, public ::testing::WithParamInterface<DroppedReply> {};

TEST_P(DroppedReplies, EndTheRunWithALineAndNoSuccess)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.faults.dropReply = GetParam().reply;
    plugFramed(options);
    openWindow();
    setLimits([](flow::ReplyLimits &l) { l.erase = l.program = 20; });
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    loadFile(makeFirmware(0x1D005000, 0x80));

    form->B_Program->click();
    ASSERT_TRUE(waitForLine(GetParam().line)) << (dump(), "");
    EXPECT_FALSE(flow().RunRunning());
    EXPECT_EQ(countOf("Verification successfull"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FramedFlow, DroppedReplies,
    ::testing::Values(DroppedReply{"Erase", 2, "Device did not answer the erase request"},
                      DroppedReply{"Program", 3, "Device did not answer the program request"},
                      DroppedReply{"Checksum", 4, "Device did not answer the checksum request"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FramedFlow, AnUnplugWhileProgrammingStopsTheRunWithoutSuccess)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.timing.enabled = true;
    plugFramed(options);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    loadFile(makeFirmware(0x1D005000, 0x4000));

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Programming device ..."));
    bus->unplug(*deviceOnBus);
    ASSERT_TRUE(waitForLine("Device disconnected before the request was done"));
    EXPECT_TRUE(hid::test::holdsFor(
        [&] { return countOf("Device programmed") == 0 && countOf("Verification successfull") == 0; }, 200));
    EXPECT_EQ(countOf("Device programmed"), 0);
    EXPECT_EQ(countOf("Verification successfull"), 0);
    EXPECT_FALSE(form->B_Program->isEnabled()) << "the rescan found no bootloader";
}

TEST_F(FramedFlow, APlugWhileProgrammingRescansOnlyAfterTheRun)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.timing.enabled = true;
    auto device = plugFramed(options);
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    const Firmware firmware = makeFirmware(0x1D005000, 0x3000);
    loadFile(firmware);

    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Programming device ..."));
    simulated.plug(sim::applicationInfo("OTHER"),
                   std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader()));
    ASSERT_TRUE(waitForLine("USB devices changed"));
    EXPECT_EQ(countOf("BootLoader Found"), 1) << (dump(), "no set-up in the middle of the run");
    ASSERT_TRUE(waitForLine("Verification successfull"));
    expectHolds(*device, firmware);
    ASSERT_TRUE(hid::test::eventually([&] { return countOf("BootLoader Found") == 2; }));
    EXPECT_EQ(form->C_Devices->count(), 2);
}

TEST_F(FramedFlow, APlugWhileIdleRescansAndSetsTheBootloaderUpAgain)
{
    plugFramed(sim::pic32Bootloader());
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    simulated.plug(sim::applicationInfo("OTHER"),
                   std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader()));
    ASSERT_TRUE(waitForLine("USB devices changed"));
    ASSERT_TRUE(hid::test::eventually([&] { return countOf("Device ID: 4307 PIC32MX795F512L") == 2; }));
    EXPECT_EQ(form->C_Devices->count(), 2);
    EXPECT_EQ(form->C_Devices->currentIndex(), 0);
}

} // namespace
} // namespace workflowtest
