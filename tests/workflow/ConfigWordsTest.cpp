// Configuration and ID words from the window: written only with its option
// ticked (off at every start) or, unattended, with "Config=1" in init.txt.
#include "WindowFlowFixture.h"

#include "loader/FirmwareImage.h"
#include "loader/RecordAddresses.h"
#include "sim/EightBitBootloader.h"
#include "support/ToolchainFirmware.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace workflowtest {
namespace {

using Bytes = std::map<std::uint32_t, std::uint8_t>;

// The file's configuration and ID bytes, by address.
Bytes configurationOf(const std::string &path)
{
    loader::SharedRecords records;
    // EXPECT_TRUE records a failure but does not leave the function, so the null check below is
    // still needed before records is used.
    EXPECT_TRUE(loader::Load_Program(path, records));
    Bytes bytes;
    if (!records)
        return bytes;
    loader::forEachDataRecord(records->HEX_DATA, [&](std::int64_t at, const loader::TDatarecord &r) {
        // The length comes from the file's record, so it is clamped to what the record's buffer
        // can hold.
        for (int i = 0; i < std::clamp(r.Length, 0, loader::MAX_RECORD_DATA); ++i) {
            const auto a = static_cast<std::uint32_t>(at + i);
            // Configuration bytes run from 0x300000 to 0x30000D and ID bytes from 0x200000 to
            // 0x200007. Four bytes precede the data in a record, so for one at 0x300000 the third
            // byte, i = 2, is Data[6] and is stored under 0x300002.
            if ((a >= 0x300000 && a < 0x30000E) || (a >= 0x200000 && a < 0x200008))
                bytes[a] = r.Data[4 + static_cast<std::size_t>(i)];
        }
    });
    return bytes;
}

// Reads just the addresses that the given map has, so the result has the same keys and the two
// maps can be compared with ==.
Bytes deviceAt(const sim::EightBitBootloader &device, const Bytes &addresses)
{
    Bytes held;
    for (const auto &[address, value] : addresses)
        held[address] = device.readByte(address);
    return held;
}

struct ConfigCase {
    const char *name;
    bool unattended; // init.txt with File, Pid and Config=1; otherwise a click on Program
    bool ticked;     // the window's option, for a click
    bool written;
};

void PrintTo(const ConfigCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConfigWords : public WindowFlow, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigWords, WrittenOnlyWhenAskedFor)
{
    const std::string name = "pic18f4550_bootloader.hex";
    // The firmware file may be absent on a machine; the test is then skipped with the reason
    // instead of failing.
    if (const std::string missing = testsupport::toolchainFirmwareMissing(name); !missing.empty())
        GTEST_SKIP() << missing;
    const ConfigCase &c = GetParam();
    const std::string path = testsupport::toolchainFirmware(name);
    const Bytes wanted = configurationOf(path);
    ASSERT_FALSE(wanted.empty());
    auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
    const Bytes before = deviceAt(*device, wanted);
    // If both were equal, the final comparison would pass whether or not the words were written.
    ASSERT_NE(before, wanted) << "the board must not hold the file's configuration already";
    simulated.plug(sim::bootloaderInfo(), device);
    if (c.unattended)
        writeInit("File=" + path + "\nPid=003C\nConfig=1\n");
    openWindow();
    // This holds with Config=1 as well: the setting allows the writing without ticking the option.
    EXPECT_FALSE(form->config_words->isChecked());
    if (!c.unattended) {
        // The click has to wait until the board's memory ranges are known, so the last step of the
        // set-up is awaited first.
        ASSERT_TRUE(waitForLine("eeprom memory  start F00000 size 000100"));
        form->config_words->setChecked(c.ticked);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        // Only the text is filled in; the result is judged by wanted and before, not by the
        // firmware's own bytes.
        Firmware firmware;
        firmware.text = text.str();
        loadFile(firmware);
        form->B_Program->click();
    }

    ASSERT_TRUE(waitForLine("Verification successfull", 30000)) << (dump(), "");
    EXPECT_EQ(deviceAt(*device, wanted), c.written ? wanted : before);
    // The 9 bytes are fewer than the addresses from 300000 to 30000C, because the file leaves gaps
    // between them.
    EXPECT_EQ(countOf(c.written ? "configuration 300000-30000C: 9 bytes, written"
                                : "configuration 300000-30000C: 9 bytes, not written (the config words option to write them)"),
              1)
        << (dump(), "");
    // Checked for both outcomes: the configuration must be locked again after a write, and still
    // locked without one.
    EXPECT_FALSE(device->configUnlocked());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigWords,
                         ::testing::Values(ConfigCase{"OptionOff", false, false, false},
                                           ConfigCase{"OptionTicked", false, true, true},
                                           ConfigCase{"StationWithConfig1", true, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace workflowtest
