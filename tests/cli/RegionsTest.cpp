// Files from real toolchains flashed through the command line on simulated
// boards: every region of the file named, EEPROM written, configuration only
// when asked, a file linked over the bootloader refused before anything is sent.
#include "CliFixture.h"

#include "cli/ExitStatus.h"
#include "loader/FirmwareImage.h"
#include "loader/RecordAddresses.h"
#include "support/ToolchainFirmware.h"

#include <QJsonArray>

#include <algorithm>
#include <fstream>

namespace clitest {
namespace {

using cli::ExitStatus;
using Bytes = std::map<std::uint32_t, std::uint8_t>;

// GTEST_SKIP returns from the function it is expanded in, so this works only directly in a test
// body and has to come before the file is first used. The caller supplies the closing semicolon.
// Declaring `missing` inside the `if` keeps the name out of the test's own scope.
#define NEEDS_TOOLCHAIN_FILE(name)                                                                              \
    if (const std::string missing = testsupport::toolchainFirmwareMissing(name); !missing.empty())           \
    GTEST_SKIP() << missing

// The data bytes of a HEX file in [low, high), by address.
Bytes bytesOfFile(const std::string &path, std::uint32_t low, std::uint32_t high)
{
    // The expected bytes come from the program's own loader, so these tests check what happens to
    // a file after parsing, not the parsing itself.
    loader::SharedRecords records;
    EXPECT_TRUE(loader::Load_Program(path, records)) << path;
    Bytes bytes;
    // EXPECT_TRUE records the failure but does not leave the function; this return keeps a null
    // result from being dereferenced below. The empty map that comes back matches every device, so
    // tests that depend on its contents assert that it is not empty.
    if (!records)
        return bytes;
    loader::forEachDataRecord(records->HEX_DATA, [&](std::int64_t at, const loader::TDatarecord &r) {
        // The clamp keeps a bad Length from reading outside the record's data, which starts at
        // index 4 of Data.
        for (int i = 0; i < std::clamp(r.Length, 0, loader::MAX_RECORD_DATA); ++i) {
            // The sum is signed, and the cast turns a negative address into a huge one that fails
            // the upper bound. The test is made per byte, so a 16-byte record at 0x0FF8 with low
            // 0x1000 gives only its last eight bytes, 0x1000 to 0x1007. If two records name one
            // address, the later one wins.
            const auto a = static_cast<std::uint64_t>(at + i);
            if (a >= low && a < high)
                bytes[static_cast<std::uint32_t>(a)] = r.Data[4 + static_cast<std::size_t>(i)];
        }
    });
    return bytes;
}

// Each HIGH is the first address past its region, as bytesOfFile and deviceBytes expect. Program
// memory starts at 0x1000 here, so the bootloader's block below it never enters a comparison.
constexpr std::uint32_t PROGRAM_LOW = 0x1000, PROGRAM_HIGH = 0x8000;
constexpr std::uint32_t EEPROM_LOW = 0xF00000, EEPROM_HIGH = 0xF00100;
constexpr std::uint32_t CONFIG_LOW = 0x300000, CONFIG_HIGH = 0x30000E;
constexpr std::uint32_t ID_LOW = 0x200000, ID_HIGH = 0x200008;

// Addresses where the device differs from the expected bytes.
template <class Device> std::vector<std::uint32_t> differing(const Device &device, const Bytes &expected)
{
    // Only addresses in `expected` are looked at: a stray write elsewhere goes unnoticed, and an
    // empty map yields no differences. Returning the addresses and not a flag lets a failed
    // comparison print where the device is wrong.
    std::vector<std::uint32_t> wrong;
    for (const auto &[address, value] : expected)
        if (device.readByte(address) != value)
            wrong.push_back(address);
    return wrong;
}

// Takes a copy of the whole range, including addresses no file names, so that two snapshots can be
// compared with == to show that nothing in between changed.
Bytes deviceBytes(const sim::EightBitBootloader &device, std::uint32_t low, std::uint32_t high)
{
    Bytes bytes;
    for (std::uint32_t a = low; a < high; ++a)
        bytes[a] = device.readByte(a);
    return bytes;
}

std::string lineStartingWith(const std::string &text, const std::string &start)
{
    // The newline in the pattern ties the match to the start of a line; it also means that the
    // very first line of the text is never found.
    const std::size_t at = text.find("\n" + start);
    if (at == std::string::npos)
        return {};
    // For "a\nEEPROM x\n" the match is at 1 and the next newline at 10, so 10 - 1 - 1 = 8
    // characters are taken from position 2: "EEPROM x". Without a closing newline the length
    // becomes huge and substr stops at the end of the text.
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

} // namespace

// One row of the test below: the options are added to the command line, and the two flags choose
// both the memory comparisons and the actions expected in the JSON. The two lines are compared
// whole, not searched for.
struct EightBitRun {
    const char *name;
    std::vector<std::string> options;
    bool eeprom;  // EEPROM written
    bool config;  // configuration and ID written
    const char *eepromLine;
    const char *configLine;
};

// googletest finds PrintTo by argument-dependent lookup, so it must stay in the struct's
// namespace. Without it a failing row would be printed as raw bytes.
void PrintTo(const EightBitRun &run, std::ostream *os)
{
    *os << run.name;
}

class GputilsFileOnThePic18 : public CliTest, public ::testing::WithParamInterface<EightBitRun> {};

TEST_P(GputilsFileOnThePic18, EveryRegionAsChosen)
{
    const std::string name = "pic18f4550_bootloader.hex";
    NEEDS_TOOLCHAIN_FILE(name);
    const EightBitRun &c = GetParam();
    const std::string path = testsupport::toolchainFirmware(name);
    auto device = plugEightBit();
    // Both snapshots must be taken before the run: they are the reference for the rows in which
    // configuration and ID have to stay as they were.
    const Bytes configBefore = deviceBytes(*device, CONFIG_LOW, CONFIG_HIGH);
    const Bytes idBefore = deviceBytes(*device, ID_LOW, ID_HIGH);
    // With --json the JSON object is taken from the run's output, and the readable report is
    // looked for in `err`; the tests that run without --json search `out` for it.
    std::vector<std::string> arguments{"flash", path, "--json"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    const Outcome r = run(arguments);

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    // The text is matched letter for letter. Other tests check that this same spelling is absent,
    // so if the program's wording changes, all of them must change together, or the absence checks
    // would pass whatever is printed.
    EXPECT_NE(r.err.find("Verification successfull"), std::string::npos) << r.err;
    EXPECT_EQ(differing(*device, bytesOfFile(path, PROGRAM_LOW, PROGRAM_HIGH)), std::vector<std::uint32_t>{});
    const Bytes eeprom = bytesOfFile(path, EEPROM_LOW, EEPROM_HIGH);
    // An empty map would differ nowhere and so count as written in the next check.
    ASSERT_FALSE(eeprom.empty()) << "the file holds DE data";
    // This works in both directions: with EEPROM chosen no byte may differ, and with --no-eeprom
    // at least one must, which shows that the data did not reach the device.
    EXPECT_EQ(differing(*device, eeprom).empty(), c.eeprom) << "EEPROM";
    if (c.config) {
        EXPECT_EQ(differing(*device, bytesOfFile(path, CONFIG_LOW, CONFIG_HIGH)), std::vector<std::uint32_t>{});
        EXPECT_EQ(differing(*device, bytesOfFile(path, ID_LOW, ID_HIGH)), std::vector<std::uint32_t>{});
    } else {
        // Here the full range is compared with the snapshot, not just the addresses the file
        // names, so a write to a neighbouring word would show as well.
        EXPECT_EQ(deviceBytes(*device, CONFIG_LOW, CONFIG_HIGH), configBefore);
        EXPECT_EQ(deviceBytes(*device, ID_LOW, ID_HIGH), idBefore);
    }
    EXPECT_FALSE(device->configUnlocked()) << "locked again after the run";
    EXPECT_EQ(lineStartingWith(r.err, "EEPROM "), c.eepromLine) << r.err;
    EXPECT_EQ(lineStartingWith(r.err, "configuration "), c.configLine) << r.err;

    // Each region becomes one "kind=action" string, so the checks below do not depend on the order
    // of the array, and a failure can print the whole list.
    const QJsonArray regions = r.json()["regions"].toArray();
    QStringList kinds;
    for (const auto &region : regions)
        kinds << region.toObject()["kind"].toString() + "=" + region.toObject()["action"].toString();
    EXPECT_TRUE(kinds.contains(c.eeprom ? "eeprom=written" : "eeprom=not_written_no_eeprom")) << kinds.join(' ').toStdString();
    EXPECT_TRUE(kinds.contains(c.config ? "configuration=written" : "configuration=not_written_config_words"))
        << kinds.join(' ').toStdString();
    EXPECT_TRUE(kinds.contains("program=written")) << kinds.join(' ').toStdString();
}

// The printed ranges include their last address: F00000-F0000B is 12 bytes. The configuration
// range spans 13 addresses but counts 9 bytes, because the count is of bytes the file holds and
// not of the width. The row names become test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, GputilsFileOnThePic18,
    ::testing::Values(
        EightBitRun{"ByDefault", {}, true, false, "EEPROM F00000-F0000B: 12 bytes, written",
                    "configuration 300000-30000C: 9 bytes, not written (--config-words to write them)"},
        EightBitRun{"WithConfigWords", {"--config-words"}, true, true, "EEPROM F00000-F0000B: 12 bytes, written",
                    "configuration 300000-30000C: 9 bytes, written"},
        EightBitRun{"WithoutEeprom", {"--no-eeprom"}, false, false,
                    "EEPROM F00000-F0000B: 12 bytes, not written (--no-eeprom)",
                    "configuration 300000-30000C: 9 bytes, not written (--config-words to write them)"}),
    [](const auto &info) { return std::string(info.param.name); });

// A board that takes EEPROM or configuration writes and keeps nothing: the
// read-back finds it, and nothing is called verified or started.
struct LostWrites {
    const char *name;
    std::vector<std::string> options;
    const char *failedAt; // the start of the verification-failed line
};

void PrintTo(const LostWrites &lost, std::ostream *os)
{
    *os << lost.name;
}

class RegionWritesLost : public CliTest, public ::testing::WithParamInterface<LostWrites> {};

TEST_P(RegionWritesLost, IsAMismatch)
{
    const std::string name = "pic18f4550_bootloader.hex";
    NEEDS_TOOLCHAIN_FILE(name);
    // The options start as the ordinary simulated PIC18 and differ in one fault, so a mismatch can
    // be put down to the lost writes.
    sim::EightBitOptions options = sim::pic18Bootloader();
    options.faults.regionWritesLost = true;
    plugEightBit(options);
    std::vector<std::string> arguments{"flash", testsupport::toolchainFirmware(name)};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());

    const Outcome r = run(arguments);

    // Without --json the verification result is printed to `out`, which is why these checks search
    // there.
    EXPECT_EQ(r.status, ExitStatus::MISMATCH) << r.out << r.err;
    EXPECT_NE(r.out.find(GetParam().failedAt), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Verification successfull"), std::string::npos) << r.out;
    // No --no-reset is given, so a run that went well would go on to start the application; its
    // absence shows that the mismatch stopped the run first.
    EXPECT_EQ(r.out.find("Application started"), std::string::npos) << r.out;
}

// The fault loses EEPROM writes too, so the second row needs --no-eeprom: otherwise the run would
// fail at F00000 and never show the configuration mismatch. Its "3000" is only the start of an
// address, so any word at 3000xx may be the first to differ.
INSTANTIATE_TEST_SUITE_P(Cases, RegionWritesLost,
                         ::testing::Values(LostWrites{"Eeprom", {}, "Verification failed at F00000"},
                                           LostWrites{"ConfigurationWords",
                                                      {"--no-eeprom", "--config-words"},
                                                      "Verification failed at 3000"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Linked as for a board without a bootloader: its reset vector lies in the
// bootloader's block. Nothing is sent; the application the board holds survives.
TEST_F(CliTest, AFileLinkedAtZeroIsRefusedWithTheBoardUntouched)
{
    const std::string name = "pic18f4550_at0.hex";
    NEEDS_TOOLCHAIN_FILE(name);
    auto device = plugEightBit();
    const Firmware older = pic18Firmware(7);
    // The board is given an application first, because on an empty board an erase would leave no
    // trace. ASSERT ends the test here if this preparation fails, since the later comparison would
    // then mean nothing.
    ASSERT_EQ(run({"flash", file(older, "older.hex"), "--no-reset"}).status, ExitStatus::SUCCESS);

    const Outcome r = run({"flash", testsupport::toolchainFirmware(name), "--json"});

    EXPECT_NE(r.status, ExitStatus::SUCCESS);
    EXPECT_NE(r.err.find("File refused: 000000-"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lies in the bootloader's area below program memory (001000)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Verification successfull"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Application started"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Erasing"), std::string::npos) << r.err;
    // The comma and the newline make this match only a line that ends in the action "written". A
    // line ending in "bytes, would be written" does not contain it, so the preview expected next
    // can be present without tripping this check.
    EXPECT_EQ(r.err.find(", written\n"), std::string::npos) << "a refused run writes nothing: " << r.err;
    EXPECT_NE(r.err.find("bytes, would be written\n"), std::string::npos) << r.err;
    EXPECT_EQ(bytesDiffering(*device, older), 0) << "the older application was erased or overwritten";
    EXPECT_EQ(r.status, ExitStatus::USAGE) << "a file that cannot be taken";
    EXPECT_EQ(r.json()["verification"].toString(), "not done");
    // Only the start of the range is compared, because its end depends on how much the toolchain's
    // file holds below program memory.
    EXPECT_TRUE(r.json()["error"].toString().startsWith("File refused: 000000-")) << r.out;
}

TEST_F(CliTest, Pic32ConfigurationRecordsAreNamedAndCountedApart)
{
    const std::string name = "pic32mx_app.hex";
    NEEDS_TOOLCHAIN_FILE(name);
    const std::string path = testsupport::toolchainFirmware(name);
    auto device = plugFramed(sim::pic32Bootloader());
    // The two ranges split the file: the 16 bytes of configuration at the top of the 1FC0 block,
    // and the code inside the flash window. Each is counted on its own below.
    const Bytes devcfg = bytesOfFile(path, 0x1FC02FF0, 0x1FC03000);
    const Bytes code = bytesOfFile(path, 0x1D005000, 0x1D080000);
    // Fixes the premise first: the 16 expected in the report, in the JSON and on the device is
    // then known to be all the file has there.
    ASSERT_EQ(devcfg.size(), 16u);

    const Outcome r = run({"flash", path, "--json", "--no-reset"});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    EXPECT_NE(r.err.find("other 1FC02FF0-1FC02FFF: 16 bytes, sent as the file has them (outside the flash window)"),
              std::string::npos)
        << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json["bytes_outside_window"].toInteger(), 16);
    // Equality with the code's size alone proves that the 16 configuration bytes are not added to
    // the programmed count as well.
    EXPECT_EQ(json["bytes_programmed"].toInteger(), static_cast<qint64>(code.size()));
    EXPECT_EQ(device->bytesOutsideWindow(), 16u) << "the records went as the file has them";
}

// What `read` writes, sorted by region, equals what the flash took from the file.
class ReadAfterAFlash : public CliTest, public ::testing::WithParamInterface<std::uint8_t> {};

// The user-ID region is of the configuration type, or of a type the protocol
// does not name (4): either way `read` gives back what `flash` wrote. Originally
// it sorted the regions by type and left type 4 out.
TEST_P(ReadAfterAFlash, GivesBackTheFileRegionByRegion)
{
    const std::string name = "pic18f4550_bootloader.hex";
    NEEDS_TOOLCHAIN_FILE(name);
    const std::string path = testsupport::toolchainFirmware(name);
    sim::EightBitOptions options = sim::pic18Bootloader();
    // The type is the only thing that varies between the instances, so a region lost in one of
    // them points to how that type is handled.
    options.userId.type = GetParam();
    plugEightBit(options);
    // Both commands need --config-words. Without it `flash` leaves configuration and ID unwritten,
    // and there would be nothing from the file to read back.
    ASSERT_EQ(run({"flash", path, "--config-words", "--no-reset"}).status, ExitStatus::SUCCESS);
    const std::string out = dir.file("read.hex");

    const Outcome r = run({"read", out, "--config-words"});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    struct Region {
        const char *name;
        std::uint32_t low, high;
    };
    for (const Region &region : {Region{"program memory", PROGRAM_LOW, PROGRAM_HIGH},
                                 Region{"EEPROM", EEPROM_LOW, EEPROM_HIGH},
                                 Region{"configuration", CONFIG_LOW, CONFIG_HIGH}, Region{"ID", ID_LOW, ID_HIGH}}) {
        SCOPED_TRACE(region.name);
        const Bytes flashed = bytesOfFile(path, region.low, region.high);
        // Two empty maps would compare equal, so each region must hold at least one byte of the
        // file for the check to count.
        ASSERT_FALSE(flashed.empty());
        Bytes read = bytesOfFile(out, region.low, region.high);
        // `read` may return more addresses than the file names, so its result is cut down to the
        // flashed ones. An address it left out is not filled in; the map stays shorter and the
        // comparison fails.
        Bytes readAtFlashed;
        for (const auto &[address, value] : flashed)
            if (read.count(address))
                readAtFlashed[address] = read[address];
        EXPECT_EQ(readAtFlashed, flashed);
    }
}

INSTANTIATE_TEST_SUITE_P(IdRegionType, ReadAfterAFlash, ::testing::Values(loader::TYPECONFIGWORDS, 4),
                         [](const auto &info) { return info.param == 4 ? "TypeFour" : "ConfigurationType"; });

// A board that keeps no configuration or ID write and reads zeros there.
struct StuckWords {
    const char *name;
    std::optional<std::uint16_t> deviceId; // none: the board's own; 0000: it names none
    // These are spliced into an otherwise ordinary program file, so they must be complete records
    // and must not include an end-of-file record.
    std::string words;                     // HEX records of configuration or ID words
    int status;
    const char *line;
};

void PrintTo(const StuckWords &row, std::ostream *os)
{
    *os << row.name;
}

class WordsStuckAtZero : public CliTest, public ::testing::WithParamInterface<StuckWords> {};

// Originally a bit that read 0 before and after the write counted as one the
// part lacks, so a write the board ignored passed whenever it held zeros.
TEST_P(WordsStuckAtZero, AreNeverAVerifiedBoard)
{
    const StuckWords &row = GetParam();
    sim::EightBitOptions options = sim::pic18Bootloader();
    options.faults.configStuckAtZero = true;
    // This asks whether an id is present, not whether it is nonzero: the row with 0x0000 does set
    // the option, while nullopt keeps the simulation's own id.
    if (row.deviceId)
        options.deviceId = row.deviceId;
    plugEightBit(options);
    const Firmware program = pic18Firmware();
    // An end-of-file record closes a HEX file, so the extra records have to go in front of it: it
    // is cut from the program text by its length and added again at the end. This relies on the
    // text ending in exactly that record.
    const std::string path = writeText(
        "words.hex", program.text.substr(0, program.text.size() - hextest::endOfFile.size()) + row.words +
                         hextest::endOfFile);

    const Outcome r = run({"flash", path, "--config-words", "--json"});

    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Verification successfull"), std::string::npos) << r.err;
    // The rows end in different states, so only the one result that none of them may report is
    // ruled out.
    EXPECT_NE(r.json()["verification"].toString(), "verified") << r.out;
}

// extendedAddress gives the upper 16 bits: 0x0030 places a record at 300000, 0x0020 at 200000. The
// last row sends the same words as the first and changes only the device id, which turns the
// expected MISMATCH into UNCONFIRMED.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordsStuckAtZero,
    ::testing::Values(
        StuckWords{"ConfigurationOfAKnownPart", std::nullopt,
                   hextest::extendedAddress(0x0030) + hextest::record(0x00, 0x0000, {0x3F, 0x0F}), ExitStatus::MISMATCH,
                   "Verification failed at 300000 dev:00 file:3F"},
        StuckWords{"IdLocations", std::nullopt,
                   hextest::extendedAddress(0x0020) + hextest::record(0x00, 0x0000, {0x12, 0x34}), ExitStatus::MISMATCH,
                   "Verification failed at 200000 dev:00 file:12"},
        StuckWords{"ConfigurationOfAnUnknownPart", 0x0000,
                   hextest::extendedAddress(0x0030) + hextest::record(0x00, 0x0000, {0x3F, 0x0F}),
                   ExitStatus::UNCONFIRMED, "Configuration bits not confirmed"}),
    [](const auto &info) { return std::string(info.param.name); });

// Code past the end of the part's program memory: a file built for a larger
// part, refused before anything is sent. Originally it passed, its end cut off.
struct TooLarge {
    const char *name;
    bool framed;
    std::uint32_t start, length;
    // The complete error text: it is searched for in `err` but has to equal the JSON "error"
    // exactly.
    const char *refusal;
};

void PrintTo(const TooLarge &row, std::ostream *os)
{
    *os << row.name;
}

class FileForALargerPart : public CliTest, public ::testing::WithParamInterface<TooLarge> {};

TEST_P(FileForALargerPart, IsRefusedWithTheBoardUntouched)
{
    const TooLarge &row = GetParam();
    // One of the two pointers is set and the other stays null, depending on the row; anything that
    // uses them must branch on row.framed first.
    std::shared_ptr<sim::FramedBootloader> framed;
    std::shared_ptr<sim::EightBitBootloader> eightBit;
    const Firmware older = row.framed ? pic32Firmware(9) : pic18Firmware(9);
    if (row.framed)
        framed = plugFramed(sim::pic32Bootloader());
    else
        eightBit = plugEightBit();
    ASSERT_EQ(run({"flash", file(older, "older.hex"), "--no-reset"}).status, ExitStatus::SUCCESS);

    const Outcome r = run({"flash", file(makeFirmware(row.start, row.length, 4)), "--json"});

    EXPECT_EQ(r.status, ExitStatus::USAGE) << r.err;
    EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
    EXPECT_EQ(r.json()["error"].toString().toStdString(), row.refusal);
    EXPECT_EQ(r.err.find("Erasing"), std::string::npos) << r.err;
    // Only the chosen branch of the conditional is evaluated, so the null pointer is never
    // dereferenced.
    EXPECT_EQ(row.framed ? bytesDiffering(*framed, older) : bytesDiffering(*eightBit, older), 0);
}

// Both files start 16 bytes before the end of program memory and run across it. For Pic18, 0x7FF0
// + 32 = 0x8010, which is 16 bytes past 0x8000, the last at 800F. For Pic32, 0x1D07FFF0 + 64 =
// 0x1D080030, 48 bytes past, the last at 1D08002F.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileForALargerPart,
    ::testing::Values(TooLarge{"Pic18", false, 0x7FF0, 32,
                               "the file has 16 bytes past the end of program memory (008000-00800F): it was built "
                               "for a larger part"},
                      TooLarge{"Pic32", true, 0x1D07FFF0, 64,
                               "the file has 48 bytes past the end of program memory (1D080000-1D08002F): it was "
                               "built for a larger part"}),
    [](const auto &info) { return std::string(info.param.name); });

// An EEPROM update: a file with nothing for program memory writes its EEPROM,
// erases nothing and verifies it. Originally such a file was refused.
TEST_F(CliTest, AFileOfOnlyEepromDataUpdatesTheEepromAndNothingElse)
{
    auto device = plugEightBit();
    const Firmware older = pic18Firmware(5);
    // The application loaded here is what the last check looks for: the EEPROM update must leave
    // it in place.
    ASSERT_EQ(run({"flash", file(older, "older.hex"), "--no-reset"}).status, ExitStatus::SUCCESS);
    const std::vector<std::uint8_t> eeprom{0x10, 0x20, 0x30, 0x40, 0x50};
    // 0x00F0 as the upper half and 0x0010 as the record's address put the five bytes at F00010 to
    // F00014, the addresses read back below. The offset shows that data not starting at the
    // region's first byte lands where it should.
    const std::string path =
        writeText("eeprom.hex", hextest::extendedAddress(0x00F0) + hextest::record(0x00, 0x0010, eeprom) +
                                    hextest::endOfFile);

    const Outcome r = run({"flash", path, "--json"});

    EXPECT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    EXPECT_EQ(r.json()["verification"].toString(), "verified") << r.out;
    EXPECT_EQ(r.err.find("Erasing"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Device Erased"), std::string::npos) << r.err;
    for (std::size_t i = 0; i < eeprom.size(); ++i)
        EXPECT_EQ(device->readByte(EEPROM_LOW + 0x10 + static_cast<std::uint32_t>(i)), eeprom[i]);
    EXPECT_EQ(bytesDiffering(*device, older), 0) << "program memory was touched";
}

// A width the device's answer contradicts is refused, never ignored: a framed
// device is sent no 8-bit request.
TEST_F(CliTest, AForcedWidthTheDeviceContradictsIsRefused)
{
    auto device = plugFramed(sim::pic32Bootloader());
    const Firmware firmware = pic32Firmware();
    const Outcome r = run({"flash", file(firmware), "--bits", "8"});

    EXPECT_EQ(r.status, ExitStatus::USAGE) << r.err;
    EXPECT_NE(r.err.find("--bits 8: the device answered in the framed protocol (32 bits)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Erasing"), std::string::npos) << r.out;
    // Nothing was flashed onto this board before, so the erased value 0xFF is expected here and
    // not an older application's byte.
    EXPECT_EQ(device->readByte(firmware.bytes.begin()->first), 0xFF) << "the board was written";
}

} // namespace clitest
