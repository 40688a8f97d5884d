// init.txt's keys as the window's station takes them: what is wrong names the key
// the user wrote, never the command line's option.
#include "app/StationMode.h"
#include "loader/Settings.h"

#include <gtest/gtest.h>

namespace {

using flow::station::StationSettings;

// Every key set in init must win, while a value without a key stays as base has it. Ids and the
// address are read as hexadecimal, with or without 0x: Pid 0042 becomes 66.
TEST(StationSettingsFrom, TakesTheStationKeysOverTheWindowsOwn)
{
    loader::InitSettings init;
    init.Station = "line 3";
    init.File = "app.hex";
    init.Log = "records.jsonl";
    init.Pid = "0042";
    init.AppPid = "0x0001";
    init.Config = "1";
    init.SerialAt = "1D006000";
    init.SerialFormat = "be";
    init.SerialState = "next";
    StationSettings base;
    // Set only in base, so it can reach the result only by being carried over.
    base.vid = 0x1234;
    const auto taken = app::StationSettingsFrom(init, base);
    // The result holds either settings or a refusal text. The text is fetched only when the
    // assertion fails, for std::get throws on the alternative that is not held.
    ASSERT_TRUE(std::holds_alternative<StationSettings>(taken)) << std::get<std::string>(taken);
    const StationSettings &s = std::get<StationSettings>(taken);
    EXPECT_EQ(s.file, "app.hex");
    EXPECT_EQ(s.name, "line 3");
    EXPECT_EQ(s.logFile, "records.jsonl");
    EXPECT_EQ(s.vid, 0x1234) << "the window's, without Vid=";
    EXPECT_EQ(s.pid, 0x0042);
    EXPECT_EQ(s.appPid, 0x0001);
    EXPECT_TRUE(s.choices.regions.writeConfigWords);
    EXPECT_EQ(s.serial_numbers.at, 0x1D006000u);
    EXPECT_EQ(s.serial_numbers.format, "be");
    EXPECT_EQ(s.serial_numbers.stateFile, "next");

    init.Station = "1";
    EXPECT_EQ(std::get<StationSettings>(app::StationSettingsFrom(init, base)).name, "") << "1: no name";
}

// One bad value for one key, with the whole message expected for it.
struct Refusal {
    const char *name;
    // A pointer to member, so that each row can pick the field it spoils and one test body serves
    // all keys.
    std::optional<std::string> loader::InitSettings::*key;
    const char *value;
    const char *said;
};

class StationSettingsRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(StationSettingsRefused, NamesTheKey)
{
    // These values are complete and acceptable together, so the row's value is the only thing left
    // to refuse.
    loader::InitSettings init;
    init.Station = "1";
    init.File = "app.hex";
    init.SerialAt = "1D006000";
    init.SerialState = "next";
    // May replace a value set above: an empty SerialState is then a key that is present but names
    // no file.
    init.*(GetParam().key) = GetParam().value;
    const auto taken = app::StationSettingsFrom(init, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(taken));
    EXPECT_EQ(std::get<std::string>(taken), GetParam().said);
}

using I = loader::InitSettings;

// The messages begin with the key's name and, where a value was given, quote it. 104D8 is valid
// hexadecimal and is refused for its fifth digit alone; a width of 9 is one past the upper limit.
INSTANTIATE_TEST_SUITE_P(
    Keys, StationSettingsRefused,
    ::testing::Values(Refusal{"AppPidNotHex", &I::AppPid, "00G1",
                              "AppPid: '00G1' is not a hexadecimal id of at most four digits"},
                      Refusal{"VidTooLong", &I::Vid, "104D8",
                              "Vid: '104D8' is not a hexadecimal id of at most four digits"},
                      Refusal{"SerialAtNotHex", &I::SerialAt, "zz",
                              "SerialAt: 'zz' is not a hexadecimal address of at most eight digits"},
                      Refusal{"SerialWidthTooWide", &I::SerialWidth, "9",
                              "SerialWidth: 9 is not from 1 to 8"},
                      Refusal{"SerialStateMissing", &I::SerialState, "", "SerialState: which file?"},
                      Refusal{"SerialFormatUnknown", &I::SerialFormat, "bcd",
                              "SerialFormat: 'bcd' is not one of le|be|ascii"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
