// Flash, verify, erase, reset and read against each kind of simulated bootloader.
#include "CliFixture.h"
#include "cli/ExitStatus.h"
#include "loader/FirmwareImage.h"
#include "sim/ApplicationDevice.h"

namespace clitest {
namespace {

using cli::ExitStatus;

struct Board {
    const char *name;
    std::function<sim::FramedOptions()> framed; // empty: an 8-bit bootloader
    std::function<Firmware(std::uint32_t)> firmware;
};

class FlashEachBoard : public CliTest, public ::testing::WithParamInterface<Board> {};

TEST_P(FlashEachBoard, FlashesVerifiesAndStartsTheApplication)
{
    const Board &board = GetParam();
    // Board holds the firmware functions as std::function, which does not carry their default
    // seed, so it is passed here.
    const Firmware firmware = board.firmware(1);
    std::shared_ptr<sim::FramedBootloader> framed;
    std::shared_ptr<sim::EightBitBootloader> eightBit;
    if (board.framed)
        framed = plugFramed(board.framed());
    else
        eightBit = plugEightBit();

    const Outcome r = run({"flash", file(firmware)});

    EXPECT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    EXPECT_NE(r.out.find("Verification successfull\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("progress 100%"), std::string::npos) << "plain progress lines go to stderr";
    EXPECT_EQ(r.out.find("progress"), std::string::npos);
    if (framed) {
        EXPECT_EQ(bytesDiffering(*framed, firmware), 0);
        EXPECT_TRUE(framed->jumpedToApplication());
    } else {
        EXPECT_EQ(bytesDiffering(*eightBit, firmware), 0);
        EXPECT_TRUE(eightBit->programCompleted());
        EXPECT_TRUE(bus->devices().empty()) << "the 8-bit reset starts the application, which leaves the bus";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, FlashEachBoard,
                         ::testing::Values(Board{"pic32", sim::pic32Bootloader, pic32Firmware},
                                           Board{"pic24", sim::pic24Bootloader, pic24Firmware},
                                           Board{"pic18", {}, pic18Firmware}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliTest, AnApplicationIsSentLoaderInitAndItsBootloaderFlashed)
{
    auto bootloader = std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader());
    sim::ApplicationOptions options;
    options.restartDelay = std::chrono::milliseconds(50);
    // The first pair is on the bus now; the second takes its place after the restart delay, once
    // the application has received its loader-init sequence. The run has to find the application
    // by --app-pid, send the sequence and wait for the bootloader before it can flash.
    simulated.plugApplication(sim::applicationInfo(), std::make_shared<sim::ApplicationDevice>(options),
                              sim::bootloaderInfo(), bootloader);
    const Firmware firmware = pic24Firmware();

    const Outcome r = run({"flash", file(firmware), "--app-pid", "0001"});

    EXPECT_EQ(r.status, ExitStatus::SUCCESS) << r.out << r.err;
    EXPECT_EQ(bytesDiffering(*bootloader, firmware), 0);
}

struct LoaderInitRun {
    const char *name;
    const char *deviceTakes; // the application's own sequence
    std::vector<std::string> given;
    int status;
};

class LoaderInitOption : public CliTest, public ::testing::WithParamInterface<LoaderInitRun> {};

TEST_P(LoaderInitOption, TheSequenceGivenIsTheOneTheApplicationGets)
{
    const LoaderInitRun &row = GetParam();
    auto bootloader = std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader());
    sim::ApplicationOptions options;
    options.loaderInit = row.deviceTakes;
    options.restartDelay = std::chrono::milliseconds(50);
    simulated.plugApplication(sim::applicationInfo(), std::make_shared<sim::ApplicationDevice>(options),
                              sim::bootloaderInfo(), bootloader);
    const Firmware firmware = pic24Firmware();
    std::vector<std::string> arguments{"flash", file(firmware), "--app-pid", "0001"};
    arguments.insert(arguments.end(), row.given.begin(), row.given.end());

    const Outcome r = run(arguments);

    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    // The firmware must be complete in the bootloader exactly when the row expects success, so a
    // failing row may not have flashed it.
    EXPECT_EQ(bytesDiffering(*bootloader, firmware) == 0, row.status == ExitStatus::SUCCESS);
}

// The first three rows write the same bytes C3, 01, 7F in different ways: plain hexadecimal pairs,
// pairs with a blank, and a list in which $ marks hexadecimal and the bare 1 is decimal. The last
// row gives no option, so the built-in sequence goes out, the application does not take it, and
// the run ends with NO_ANSWER.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoaderInitOption,
    ::testing::Values(LoaderInitRun{"HexBytes", "$C3,$01,$7F", {"--loader-init", "C3017F"}, ExitStatus::SUCCESS},
                      LoaderInitRun{"HexBytesWithABlank", "$C3,$01,$7F", {"--loader-init", "C301 7F"},
                                    ExitStatus::SUCCESS},
                      LoaderInitRun{"List", "C3 01 7F", {"--loader-init=$C3,1,$7F"}, ExitStatus::SUCCESS},
                      LoaderInitRun{"BuiltInIsNotThisApplicationsSequence", "$C3,$01,$7F", {},
                                    ExitStatus::NO_ANSWER}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliTest, ABadLoaderInitSequenceIsAUsageError)
{
    // Split at the commas, the sequence has the values "$A5", "" and "$11"; counted from 1, the
    // empty one is value 2. No device is plugged, and USAGE instead of NO_DEVICE shows that the
    // sequence is checked before a missing device is reported.
    const Outcome r = run({"flash", file(pic24Firmware()), "--app-pid", "0001", "--loader-init", "$A5,,$11"});
    EXPECT_EQ(r.status, ExitStatus::USAGE);
    EXPECT_EQ(r.err, "picboot-cli: --loader-init: the loader-init sequence's value 2 (\"\") is not a number: "
                     "decimal, or hexadecimal after \"$\"\nTry 'picboot-cli --help'.\n");
}

TEST_F(CliTest, WithoutAppPidAnApplicationIsNoMatchingDevice)
{
    // The same kind of set-up is flashed above when --app-pid is given; without that option the
    // application does not count as a match.
    simulated.plugApplication(
        sim::applicationInfo(), std::make_shared<sim::ApplicationDevice>(sim::ApplicationOptions{}),
        sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader()));
    const Outcome r = run({"flash", file(pic24Firmware())});
    EXPECT_EQ(r.status, ExitStatus::NO_DEVICE) << r.err;
}

// Flash only clears bits: programming over another image without an erase
// leaves bytes that are neither, and only a real verification notices.
TEST_F(CliTest, ProgrammingOverOldDataWithoutEraseIsAMismatch)
{
    auto device = plugFramed(sim::pic32Bootloader());
    // Without the reset the device stays in its bootloader and on the bus for the second run.
    ASSERT_EQ(run({"flash", file(pic32Firmware(1), "a.hex"), "--no-reset"}).status, ExitStatus::SUCCESS);

    // For example, a new 0x0F programmed over an old 0xF0 leaves 0x00.
    const Outcome r = run({"flash", file(pic32Firmware(2), "b.hex"), "--no-erase"});

    EXPECT_EQ(r.status, ExitStatus::MISMATCH) << r.err;
    EXPECT_NE(r.out.find("Verification failed dev:"), std::string::npos) << r.out;
    EXPECT_FALSE(device->jumpedToApplication()) << "a device that failed verification is not started";
}

TEST_F(CliTest, EightBitVerifyReadsBackAndFindsTheFirstDifference)
{
    auto device = plugEightBit();
    const Firmware held = pic18Firmware(1);
    ASSERT_EQ(run({"flash", file(held, "a.hex"), "--no-reset"}).status, ExitStatus::SUCCESS);

    EXPECT_EQ(run({"verify", file(held, "a.hex")}).status, ExitStatus::SUCCESS);
    const Outcome other = run({"verify", file(pic18Firmware(2), "b.hex")});

    EXPECT_EQ(other.status, ExitStatus::MISMATCH);
    // pic18Firmware starts at 0x1000 and the two seeds must differ in the very first byte, so that
    // is the address reported.
    EXPECT_NE(other.out.find("Verification failed at 001000"), std::string::npos) << other.out;
}

// Configuration bytes in the file are written only when asked for; otherwise
// they are named, neither programmed nor claimed as verified.
TEST_F(CliTest, EightBitFlashSaysWhatOfTheFileItLeftOut)
{
    auto device = plugEightBit();
    Firmware firmware = pic18Firmware();
    // The extended address is the upper half of the full one: 0x0030 << 16 is 0x300000, so the two
    // bytes lie at 300000 and 300001, as the message below says.
    const std::string config = hextest::extendedAddress(0x0030) + hextest::record(0x00, 0x0000, {0x3F, 0x1E});
    // Put in front of the end-of-file record, which must stay last. Only the text changes:
    // firmware.bytes does not gain the two bytes, so the comparison below covers program memory
    // alone.
    firmware.text.insert(firmware.text.size() - hextest::endOfFile.size(), config);

    const Outcome r = run({"flash", file(firmware)});

    EXPECT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    EXPECT_NE(r.out.find("configuration 300000-300001: 2 bytes, not written (--config-words to write them)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(bytesDiffering(*device, firmware), 0);
}

TEST_F(CliTest, EraseLeavesTheApplicationBlank)
{
    for (bool framed : {true, false}) {
        SCOPED_TRACE(framed ? "framed" : "8-bit");
        std::shared_ptr<sim::FramedBootloader> f;
        std::shared_ptr<sim::EightBitBootloader> e;
        const Firmware firmware = framed ? pic32Firmware() : pic18Firmware();
        // The two assignments have different types, which a conditional cannot combine, hence the
        // casts to void.
        framed ? void(f = plugFramed(sim::pic32Bootloader())) : void(e = plugEightBit());
        ASSERT_EQ(run({"flash", file(firmware), "--no-reset"}).status, ExitStatus::SUCCESS);

        const Outcome r = run({"erase"});

        EXPECT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
        const int differing = framed ? bytesDiffering(*f, firmware) : bytesDiffering(*e, firmware);
        // An erased byte reads 0xFF, so a firmware byte that is 0xFF itself still matches. The
        // differences must equal the count of the other bytes, not the size of the firmware.
        EXPECT_EQ(differing, static_cast<int>(std::count_if(firmware.bytes.begin(), firmware.bytes.end(),
                                                            [](const auto &b) { return b.second != 0xFF; })));
        // Clears the bus for the next round: with two bootloaders present and none chosen, a
        // command would be refused.
        for (const auto &device : bus->devices())
            bus->unplug(*device);
    }
}

TEST_F(CliTest, ResetStartsTheApplicationInEitherProtocol)
{
    auto framed = plugFramed(sim::pic32Bootloader());
    EXPECT_EQ(run({"reset"}).status, ExitStatus::SUCCESS);
    EXPECT_TRUE(framed->jumpedToApplication());
    // The framed device must be gone before the 8-bit one is plugged, or the second reset would
    // find two devices.
    ASSERT_TRUE(bus->devices().empty());

    plugEightBit();
    EXPECT_EQ(run({"reset"}).status, ExitStatus::SUCCESS);
    EXPECT_TRUE(bus->devices().empty()) << "the 8-bit reset request was not sent";
}

// Every data byte of the output file, by address.
std::map<std::uint32_t, std::uint8_t> bytesOfHexFile(const std::string &path)
{
    std::map<std::uint32_t, std::uint8_t> bytes;
    loader::SharedRecords loaded;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function
    // that returns a map does not allow.
    EXPECT_TRUE(loader::Load_Program(path, loaded));
    if (!loaded)
        return bytes;
    std::uint32_t base = 0;
    // In each record Data[1] and Data[2] are the offset, high byte first, Data[3] is the type, and
    // the payload starts at Data[4]. A type 04 record sets the upper 16 bits for the records after
    // it: payload 00 30 gives base 0x300000, and a data record with offset 00 02 then starts at
    // 0x300002.
    for (const loader::TDatarecord &r : loaded->HEX_DATA) {
        const std::uint32_t offset = r.Data[1] * 256u + r.Data[2];
        if (r.Data[3] == 0x04)
            base = (r.Data[4] * 256u + r.Data[5]) << 16;
        for (int i = 0; r.Data[3] == 0x00 && i < r.Length; ++i)
            bytes[base + offset + static_cast<std::uint32_t>(i)] = r.Data[4 + static_cast<std::size_t>(i)];
    }
    return bytes;
}

TEST_F(CliTest, ReadWritesProgramMemoryEepromAndConfiguration)
{
    auto device = plugEightBit();
    const Firmware firmware = pic18Firmware();
    ASSERT_EQ(run({"flash", file(firmware), "--no-reset"}).status, ExitStatus::SUCCESS);

    const Outcome r = run({"read", dir.file("out.hex")});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    const auto read = bytesOfHexFile(dir.file("out.hex"));
    const sim::EightBitOptions layout = device->options();
    // Every address of the three regions has to be in the file, also those that were never
    // programmed, so blank memory may not be left out.
    for (const sim::MemoryRegion &region : {layout.programMemory, layout.eeprom, layout.config})
        for (std::uint32_t a = region.start; a < region.start + region.length; ++a) {
            ASSERT_TRUE(read.count(a)) << std::hex << a << " is not in the file";
            ASSERT_EQ(read.at(a), device->readByte(a)) << std::hex << a;
        }
    // The loop above only compares the file with the device. This one ties it to the firmware, so
    // a wrongly programmed device that is read back faithfully would still fail.
    for (const auto &[address, value] : firmware.bytes)
        ASSERT_EQ(read.at(address), value);
}

TEST_F(CliTest, ReadOfAFramedDeviceIsRefused)
{
    plugFramed(sim::pic32Bootloader());
    const Outcome r = run({"read", dir.file("out.hex")});
    EXPECT_EQ(r.status, ExitStatus::USAGE);
    // Not even an empty output file may be left behind by the refusal.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.hex")));
}

} // namespace
} // namespace clitest
