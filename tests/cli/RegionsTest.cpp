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

#define NEEDS_TOOLCHAIN_FILE(name)                                                                              \
    if (const std::string missing = testsupport::toolchainFirmwareMissing(name); !missing.empty())           \
    GTEST_SKIP() << missing

// The data bytes of a HEX file in [low, high), by address.
Bytes bytesOfFile(const std::string &path, std::uint32_t low, std::uint32_t high)
{
    loader::SharedRecords records;
    EXPECT_TRUE(loader::Load_Program(path, records)) << path;
    Bytes bytes;
    if (!records)
        return bytes;
    loader::forEachDataRecord(records->HEX_DATA, [&](std::int64_t at, const loader::TDatarecord &r) {
        for (int i = 0; i < std::clamp(r.Length, 0, loader::MAX_RECORD_DATA); ++i) {
            const auto a = static_cast<std::uint64_t>(at + i);
            if (a >= low && a < high)
                bytes[static_cast<std::uint32_t>(a)] = r.Data[4 + static_cast<std::size_t>(i)];
        }
    });
    return bytes;
}

constexpr std::uint32_t PROGRAM_LOW = 0x1000, PROGRAM_HIGH = 0x8000;
constexpr std::uint32_t EEPROM_LOW = 0xF00000, EEPROM_HIGH = 0xF00100;
constexpr std::uint32_t CONFIG_LOW = 0x300000, CONFIG_HIGH = 0x30000E;
constexpr std::uint32_t ID_LOW = 0x200000, ID_HIGH = 0x200008;

// Addresses where the device differs from the expected bytes.
template <class Device> std::vector<std::uint32_t> differing(const Device &device, const Bytes &expected)
{
    std::vector<std::uint32_t> wrong;
    for (const auto &[address, value] : expected)
        if (device.readByte(address) != value)
            wrong.push_back(address);
    return wrong;
}

Bytes deviceBytes(const sim::EightBitBootloader &device, std::uint32_t low, std::uint32_t high)
{
    Bytes bytes;
    for (std::uint32_t a = low; a < high; ++a)
        bytes[a] = device.readByte(a);
    return bytes;
}

std::string lineStartingWith(const std::string &text, const std::string &start)
{
    const std::size_t at = text.find("\n" + start);
    if (at == std::string::npos)
        return {};
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

} // namespace

struct EightBitRun {
    const char *name;
    std::vector<std::string> options;
    bool eeprom;  // EEPROM written
    bool config;  // configuration and ID written
    const char *eepromLine;
    const char *configLine;
};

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
    const Bytes configBefore = deviceBytes(*device, CONFIG_LOW, CONFIG_HIGH);
    const Bytes idBefore = deviceBytes(*device, ID_LOW, ID_HIGH);
    std::vector<std::string> arguments{"flash", path, "--json"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    const Outcome r = run(arguments);

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    EXPECT_NE(r.err.find("Verification successfull"), std::string::npos) << r.err;
    EXPECT_EQ(differing(*device, bytesOfFile(path, PROGRAM_LOW, PROGRAM_HIGH)), std::vector<std::uint32_t>{});
    const Bytes eeprom = bytesOfFile(path, EEPROM_LOW, EEPROM_HIGH);
    ASSERT_FALSE(eeprom.empty()) << "the file holds DE data";
    EXPECT_EQ(differing(*device, eeprom).empty(), c.eeprom) << "EEPROM";
    if (c.config) {
        EXPECT_EQ(differing(*device, bytesOfFile(path, CONFIG_LOW, CONFIG_HIGH)), std::vector<std::uint32_t>{});
        EXPECT_EQ(differing(*device, bytesOfFile(path, ID_LOW, ID_HIGH)), std::vector<std::uint32_t>{});
    } else {
        EXPECT_EQ(deviceBytes(*device, CONFIG_LOW, CONFIG_HIGH), configBefore);
        EXPECT_EQ(deviceBytes(*device, ID_LOW, ID_HIGH), idBefore);
    }
    EXPECT_FALSE(device->configUnlocked()) << "locked again after the run";
    EXPECT_EQ(lineStartingWith(r.err, "EEPROM "), c.eepromLine) << r.err;
    EXPECT_EQ(lineStartingWith(r.err, "configuration "), c.configLine) << r.err;

    const QJsonArray regions = r.json()["regions"].toArray();
    QStringList kinds;
    for (const auto &region : regions)
        kinds << region.toObject()["kind"].toString() + "=" + region.toObject()["action"].toString();
    EXPECT_TRUE(kinds.contains(c.eeprom ? "eeprom=written" : "eeprom=not_written_no_eeprom")) << kinds.join(' ').toStdString();
    EXPECT_TRUE(kinds.contains(c.config ? "configuration=written" : "configuration=not_written_config_words"))
        << kinds.join(' ').toStdString();
    EXPECT_TRUE(kinds.contains("program=written")) << kinds.join(' ').toStdString();
}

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
    sim::EightBitOptions options = sim::pic18Bootloader();
    options.faults.regionWritesLost = true;
    plugEightBit(options);
    std::vector<std::string> arguments{"flash", testsupport::toolchainFirmware(name)};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());

    const Outcome r = run(arguments);

    EXPECT_EQ(r.status, ExitStatus::MISMATCH) << r.out << r.err;
    EXPECT_NE(r.out.find(GetParam().failedAt), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Verification successfull"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Application started"), std::string::npos) << r.out;
}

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
    ASSERT_EQ(run({"flash", file(older, "older.hex"), "--no-reset"}).status, ExitStatus::SUCCESS);

    const Outcome r = run({"flash", testsupport::toolchainFirmware(name), "--json"});

    EXPECT_NE(r.status, ExitStatus::SUCCESS);
    EXPECT_NE(r.err.find("File refused: 000000-"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lies in the bootloader's area below program memory (001000)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Verification successfull"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Application started"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Erasing"), std::string::npos) << r.err;
    EXPECT_EQ(bytesDiffering(*device, older), 0) << "the older application was erased or overwritten";
    EXPECT_EQ(r.status, ExitStatus::USAGE) << "a file that cannot be taken";
    EXPECT_EQ(r.json()["verification"].toString(), "not done");
    EXPECT_TRUE(r.json()["error"].toString().startsWith("File refused: 000000-")) << r.out;
}

TEST_F(CliTest, Pic32ConfigurationRecordsAreNamedAndCountedApart)
{
    const std::string name = "pic32mx_app.hex";
    NEEDS_TOOLCHAIN_FILE(name);
    const std::string path = testsupport::toolchainFirmware(name);
    auto device = plugFramed(sim::pic32Bootloader());
    const Bytes devcfg = bytesOfFile(path, 0x1FC02FF0, 0x1FC03000);
    const Bytes code = bytesOfFile(path, 0x1D005000, 0x1D080000);
    ASSERT_EQ(devcfg.size(), 16u);

    const Outcome r = run({"flash", path, "--json", "--no-reset"});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    EXPECT_NE(r.err.find("other 1FC02FF0-1FC02FFF: 16 bytes, sent as the file has them (outside the flash window)"),
              std::string::npos)
        << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json["bytes_outside_window"].toInteger(), 16);
    EXPECT_EQ(json["bytes_programmed"].toInteger(), static_cast<qint64>(code.size()));
    EXPECT_EQ(device->bytesOutsideWindow(), 16u) << "the records went as the file has them";
}

// What `read` writes, sorted by region, equals what the flash took from the file.
TEST_F(CliTest, ReadAfterAFlashGivesBackTheFileRegionByRegion)
{
    const std::string name = "pic18f4550_bootloader.hex";
    NEEDS_TOOLCHAIN_FILE(name);
    const std::string path = testsupport::toolchainFirmware(name);
    plugEightBit();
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
        ASSERT_FALSE(flashed.empty());
        Bytes read = bytesOfFile(out, region.low, region.high);
        Bytes readAtFlashed;
        for (const auto &[address, value] : flashed)
            if (read.count(address))
                readAtFlashed[address] = read[address];
        EXPECT_EQ(readAtFlashed, flashed);
    }
}

} // namespace clitest
