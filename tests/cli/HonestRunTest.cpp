// What picboot-cli may claim: "verified" only for a board that holds the file,
// and in --json the bytes that were sent and those no verification covers.
#include "CliFixture.h"
#include "cli/ExitStatus.h"

namespace clitest {
namespace {

using cli::ExitStatus;
using Bytes = std::vector<std::uint8_t>;

// Data, a whole blank 32-byte block, data: 0x1000..0x104F.
Firmware withBlankBlock()
{
    // The text and the byte map are filled side by side, so the map also lists the blank bytes;
    // the test below walks it to put old code at 0x1020..0x103F.
    Firmware f;
    for (std::uint32_t offset = 0; offset < 0x50; offset += 0x10) {
        const bool blank = offset == 0x20 || offset == 0x30;
        Bytes data(16);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // The cast wraps the sum to one byte: at offset 0x10, i = 0 gives 0x21 and i = 15
            // gives 0x120, stored as 0x20. Adding the offset keeps the data rows different from
            // each other.
            data[i] = blank ? 0xFF : static_cast<std::uint8_t>(0x11 * (i + 1) + offset);
            f.bytes[0x1000 + offset + static_cast<std::uint32_t>(i)] = data[i];
        }
        f.text += hextest::record(0x00, static_cast<std::uint16_t>(0x1000 + offset), data);
    }
    f.text += hextest::endOfFile;
    return f;
}

// A single 32-byte block of 0xFF at 0x1000: a verify that skipped blank blocks would have nothing
// left to compare.
Firmware onlyBlank()
{
    Firmware f;
    f.text = hextest::record(0x00, 0x1000, Bytes(32, 0xFF)) + hextest::endOfFile;
    for (std::uint32_t i = 0; i < 32; ++i)
        f.bytes[0x1000 + i] = 0xFF;
    return f;
}

struct EightBitCase {
    const char *name;
    const char *command; // flash or verify
    bool blankOnly;      // the file holds only 0xFF data
    bool eraseWorks;
    int status;
};

class EightBitVerification : public CliTest, public ::testing::WithParamInterface<EightBitCase> {};

// The board holds every non-blank byte of the file already, and old code (0x00)
// where the file has 0xFF: only a read of the blank blocks tells.
TEST_P(EightBitVerification, ReadsEveryBlockOfTheFileBackBlankOnesIncluded)
{
    const EightBitCase &c = GetParam();
    sim::EightBitOptions options = sim::pic18Bootloader();
    // With the erase disabled the old 0x00 bytes stay. The data blocks match whether or not they
    // are written, so a mismatch can come only from the blank block.
    options.faults.eraseDoesNothing = !c.eraseWorks;
    auto device = plugEightBit(options);
    const Firmware firmware = c.blankOnly ? onlyBlank() : withBlankBlock();
    for (const auto &[address, value] : firmware.bytes) {
        const bool blankBlock = c.blankOnly || (address >= 0x1020 && address < 0x1040);
        device->flash().program(address, Bytes{static_cast<std::uint8_t>(blankBlock ? 0x00 : value)});
    }

    const Outcome r = run({c.command, file(firmware), "--no-reset", "--json"});

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json["verification"].toString(), c.status == ExitStatus::SUCCESS ? "verified" : "mismatch") << r.out;
    // Of the rows below, only the flash over a working erase gets here.
    if (c.status == ExitStatus::SUCCESS) {
        EXPECT_EQ(bytesDiffering(*device, firmware), 0);
        if (std::string(c.command) == "flash") {
            // Outside the blank block the file has 48 bytes, 0x1000..0x101F and 0x1040..0x104F.
            // The count goes by whole blocks, 2 * 32 = 64, so the half-filled last one counts in
            // full.
            EXPECT_EQ(json["bytes_programmed"].toInteger(), 64) << "two blocks hold data; the blank one is not sent";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EightBitVerification,
    ::testing::Values(EightBitCase{"VerifyOfABlankBlockOverOldCode", "verify", false, true, ExitStatus::MISMATCH},
                      EightBitCase{"VerifyOfOnlyBlankData", "verify", true, true, ExitStatus::MISMATCH},
                      EightBitCase{"FlashWithAnEraseThatDidNothing", "flash", false, false, ExitStatus::MISMATCH},
                      EightBitCase{"FlashOverAWorkingErase", "flash", false, true, ExitStatus::SUCCESS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliTest, DataOutsideTheFlashIsReportedApartFromWhatWasSent)
{
    auto device = plugFramed(sim::pic32Bootloader());
    const Firmware inside = pic32Firmware();
    Firmware firmware = makeFirmware(0x1FC02FF0, 0x10); // configuration words, above program flash
    // A hex file ends at its end-of-file record. The one behind the configuration words is cut
    // off, or the program data appended next would come after the end; inside.text brings its own.
    // The cut relies on the text ending in exactly that record.
    firmware.text.resize(firmware.text.size() - hextest::endOfFile.size());
    firmware.text += inside.text;

    const Outcome r = run({"flash", file(firmware), "--json"});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json["bytes_programmed"].toInteger(), 2048) << "what the flash window took";
    EXPECT_EQ(json["bytes_outside_window"].toInteger(), 16) << "every record goes to the device";
    EXPECT_EQ(device->bytesOutsideWindow(), 16u);
    EXPECT_EQ(json["bytes_not_verified"].toInteger(), 16);
    EXPECT_NE(r.err.find("Sent but not verified: 16 bytes of the file outside the device's flash "
                         "(1FC02FF0..1FC02FFF)"),
              std::string::npos)
        << r.err;
    // Compared with `inside`, because only the text was appended: firmware.bytes has no entries
    // for the program data.
    EXPECT_EQ(bytesDiffering(*device, inside), 0);
}

TEST_F(CliTest, BytesProgrammedCountsOnlyWhatWasSent)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.faults.leaveBusAfterReports = 2; // the erase request: the board is gone
    plugFramed(options);

    const Outcome r = run({"flash", file(pic32Firmware()), "--json"});

    EXPECT_EQ(r.status, ExitStatus::DEVICE_LOST) << r.err;
    // The file has 2048 bytes to send, but the board leaves before the first of them; a count
    // taken from the file would show here.
    EXPECT_EQ(r.json()["bytes_programmed"].toInteger(), 0) << r.out;
}

} // namespace
} // namespace clitest
