// The serial-number options: their texts, the plan as a whole, and the bytes a
// number becomes.
#include "flow/station/SerialPlan.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using flow::station::Encode;
using flow::station::SerialFormat;
using flow::station::SerialPlan;
using Bytes = std::vector<std::uint8_t>;

// Runs tables of cases through the three steps of the serial-number options: SetSerialOption reads
// one option's text into a plan, SerialPlanError judges the plan as a whole, and Encode turns a
// number into bytes. A text that is a number is accepted by the first step even when its value is
// out of range, and the second step refuses it. The encoding and plan tables become one named test
// per row, with one field of the row telling whether success or an error is expected; the option
// texts are checked in loops.
struct EncodeRow {
    const char *name;
    std::uint64_t number;
    int width;
    SerialFormat format;
    Bytes bytes; // empty: does not fit
};

// GoogleTest finds this overload through the row's type and prints the name; without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const EncodeRow &row, std::ostream *out)
{
    *out << row.name;
}

// Most limits come as a pair, the largest number that fits and the one after it: 255 and 256 for
// one byte. In Ascii the width counts digits, so 10000 does not fit in 4, although four binary
// bytes hold far more. The shifted 1 is a 64-bit value because shifting a plain int by 56 is
// undefined.
const EncodeRow EncodeRows[] = {
    {"LittleEndianFourBytes", 0x12345678, 4, SerialFormat::LittleEndian, {0x78, 0x56, 0x34, 0x12}},
    {"BigEndianFourBytes", 0x12345678, 4, SerialFormat::BigEndian, {0x12, 0x34, 0x56, 0x78}},
    {"LittleEndianPadsWithZeros", 1, 3, SerialFormat::LittleEndian, {0x01, 0x00, 0x00}},
    {"BigEndianPadsWithZeros", 1, 3, SerialFormat::BigEndian, {0x00, 0x00, 0x01}},
    {"LargestOfOneByte", 255, 1, SerialFormat::LittleEndian, {0xFF}},
    {"OneByteTooFew", 256, 1, SerialFormat::LittleEndian, {}},
    {"LargestOfTwoBytesBigEndian", 0xFFFF, 2, SerialFormat::BigEndian, {0xFF, 0xFF}},
    {"TwoBytesTooFewBigEndian", 0x10000, 2, SerialFormat::BigEndian, {}},
    {"LargestOfSevenBytes", (std::uint64_t{1} << 56) - 1, 7, SerialFormat::LittleEndian, Bytes(7, 0xFF)},
    {"SevenBytesTooFew", std::uint64_t{1} << 56, 7, SerialFormat::LittleEndian, {}},
    {"EightBytesHoldEveryNumber", std::numeric_limits<std::uint64_t>::max(), 8, SerialFormat::BigEndian,
     Bytes(8, 0xFF)},
    {"AsciiZeroPadded", 42, 6, SerialFormat::Ascii, {'0', '0', '0', '0', '4', '2'}},
    {"AsciiFillsTheWidth", 9999, 4, SerialFormat::Ascii, {'9', '9', '9', '9'}},
    {"AsciiOneDigitTooMany", 10000, 4, SerialFormat::Ascii, {}},
    {"AsciiZero", 0, 1, SerialFormat::Ascii, {'0'}},
};

// Adds nothing to the base class but the row type that GetParam() returns.
class EncodeTest : public testing::TestWithParam<EncodeRow> {};

TEST_P(EncodeTest, GivesTheBytesOrSaysItDoesNotFit)
{
    const EncodeRow &row = GetParam();
    const auto encoded = Encode(row.number, row.width, row.format);
    // The empty vector can stand for "does not fit" because a width is at least 1, so a successful
    // result has at least one byte. If Encode gives the other alternative than expected, std::get
    // throws and the case fails.
    if (row.bytes.empty())
        EXPECT_EQ(std::get<std::string>(encoded), "serial number " + std::to_string(row.number) +
                                                      " does not fit in " + std::to_string(row.width) +
                                                      " bytes");
    else
        EXPECT_EQ(std::get<Bytes>(encoded), row.bytes);
}

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Serial, EncodeTest, testing::ValuesIn(EncodeRows),
                         [](const auto &info) { return std::string(info.param.name); });

// Sets an address and a state file, which have to come together, and leaves the other fields at
// their defaults. A row that changes nothing therefore tests the defaults themselves.
SerialPlan validPlan()
{
    SerialPlan plan;
    plan.at = 0x1D07F000;
    plan.stateFile = "serial.txt";
    return plan;
}

// Each row edits a valid plan in place, so an error can be traced to that edit.
struct PlanRow {
    const char *name;
    void (*change)(SerialPlan &);
    const char *error; // nullptr: the plan holds
};

void PrintTo(const PlanRow &row, std::ostream *out)
{
    *out << row.name;
}

// Most rows spoil one thing, so the expected text does not depend on which check runs first. In
// PastTheHighestAddress the default width of 4 needs FFFFFFFE, FFFFFFFF and two addresses more,
// which do not exist.
const PlanRow PlanRows[] = {
    {"DefaultsHold", [](SerialPlan &) {}, nullptr},
    {"WidthZero", [](SerialPlan &p) { p.width = 0; }, "--serial-width: 0 is not from 1 to 8"},
    {"WidthNine", [](SerialPlan &p) { p.width = 9; }, "--serial-width: 9 is not from 1 to 8"},
    {"WidthEightHolds", [](SerialPlan &p) { p.width = 8; }, nullptr},
    {"UnknownFormat", [](SerialPlan &p) { p.format = "hex"; },
     "--serial-format: 'hex' is not one of le|be|ascii"},
    {"NoStateFile", [](SerialPlan &p) { p.stateFile.clear(); },
     "--serial-at needs --serial-state FILE, where the next serial number is kept"},
    {"StepZero", [](SerialPlan &p) { p.step = 0; }, "--serial-step: 0 is not 1 or more"},
    {"StepNegative", [](SerialPlan &p) { p.step = -3; }, "--serial-step: -3 is not 1 or more"},
    {"StartNegative", [](SerialPlan &p) { p.start = -1; }, "--serial-start: -1 is not 0 or more"},
    {"StartTooWideForTheWidth",
     [](SerialPlan &p) {
         // Two bytes hold at most 65535, so this start is the first one too large.
         p.width = 2;
         p.start = 65536;
     },
     "--serial-start: serial number 65536 does not fit in 2 bytes"},
    {"StartTooLongInAscii",
     [](SerialPlan &p) {
         // Three binary bytes would hold 1000, but as text it has four digits. The start must be
         // checked in the chosen format.
         p.format = "ascii";
         p.width = 3;
         p.start = 1000;
     },
     "--serial-start: serial number 1000 does not fit in 3 bytes"},
    {"PastTheHighestAddress", [](SerialPlan &p) { p.at = 0xFFFFFFFE; },
     "--serial-at: 4 bytes at FFFFFFFE run past the highest address FFFFFFFF"},
    {"StateFileWithoutAddress", [](SerialPlan &p) { p.at.reset(); }, "--serial-state: only with --serial-at"},
    {"NothingAskedFor", [](SerialPlan &p) { p = SerialPlan{}; }, nullptr},
    {"StartWithoutAddress",
     [](SerialPlan &p) {
         // Clears the state file along with the address; otherwise the plan would also break the
         // rule that a state file needs an address.
         p = SerialPlan{};
         p.start = 100;
     },
     "--serial-start: only with --serial-at"},
};

class SerialPlanTest : public testing::TestWithParam<PlanRow> {};

TEST_P(SerialPlanTest, NamesWhatIsWrong)
{
    // Built anew for each case, so no edit carries over to another row.
    SerialPlan plan = validPlan();
    GetParam().change(plan);
    const auto error = flow::station::SerialPlanError(plan);
    // The error is a plain pointer, and null means the plan must be accepted. When it is set,
    // value_or turns a wrongly accepted plan into a readable mismatch.
    if (GetParam().error)
        EXPECT_EQ(error.value_or("(none)"), GetParam().error);
    else
        EXPECT_EQ(error, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialPlanTest, testing::ValuesIn(PlanRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SerialOptionTest, ReadsEachOptionFromItsText)
{
    // One plan collects all the options, so the checks after the loop also show that setting one
    // does not disturb another.
    SerialPlan plan;
    for (const auto &[option, value] :
         std::vector<std::pair<const char *, const char *>>{{"--serial-at", "0x1d07F000"},
                                                            {"--serial-width", "3"},
                                                            {"--serial-format", "be"},
                                                            {"--serial-start", "5000"},
                                                            {"--serial-step", "-2"},
                                                            {"--serial-state", "/srv/line3/serial.txt"}})
        EXPECT_EQ(flow::station::SetSerialOption(plan, option, value), std::nullopt) << option;
    // The address was given as 0x1d07F000: the prefix and a mix of small and capital letters are
    // accepted.
    EXPECT_EQ(plan.at, 0x1D07F000u);
    EXPECT_EQ(plan.width, 3);
    EXPECT_EQ(plan.format, "be");
    EXPECT_EQ(plan.start, 5000);
    EXPECT_EQ(plan.step, -2); // refused as a whole, with its own text
    EXPECT_EQ(plan.stateFile, "/srv/line3/serial.txt");

    // Without the prefix the text is still read as hexadecimal, and a second setting replaces the
    // first.
    EXPECT_EQ(flow::station::SetSerialOption(plan, "--serial-at", "F000"), std::nullopt);
    EXPECT_EQ(plan.at, 0xF000u);
}

TEST(SerialOptionTest, RefusesTextsThatAreNotItsNumbers)
{
    SerialPlan plan;
    // The addresses fail for nine digits, a letter past F, a sign, and a prefix with nothing after
    // it. The numbers fail for words, for trailing letters after a good start (12abc is not read
    // as 12), for empty text, and for twenty nines, which is more than 64 bits hold.
    const std::vector<std::pair<std::pair<const char *, const char *>, const char *>> refused{
        {{"--serial-at", "0x123456789"},
         "--serial-at: '0x123456789' is not a hexadecimal address of at most eight digits"},
        {{"--serial-at", "1D0G"}, "--serial-at: '1D0G' is not a hexadecimal address of at most eight digits"},
        {{"--serial-at", "-10"}, "--serial-at: '-10' is not a hexadecimal address of at most eight digits"},
        {{"--serial-at", "0x"}, "--serial-at: '0x' is not a hexadecimal address of at most eight digits"},
        {{"--serial-width", "four"}, "--serial-width: 'four' is not a whole number"},
        {{"--serial-start", "12abc"}, "--serial-start: '12abc' is not a whole number"},
        {{"--serial-step", ""}, "--serial-step: '' is not a whole number"},
        {{"--serial-start", "99999999999999999999"},
         "--serial-start: '99999999999999999999' is not a whole number"},
        {{"--serial-state", ""}, "--serial-state: which file?"},
    };
    for (const auto &[given, error] : refused)
        EXPECT_EQ(flow::station::SetSerialOption(plan, given.first, given.second).value_or("(none)"), error)
            << given.first << " " << given.second;
    // Four bad addresses were given to this same plan, and none left a partly read value behind.
    EXPECT_EQ(plan.at, std::nullopt);
}

} // namespace
