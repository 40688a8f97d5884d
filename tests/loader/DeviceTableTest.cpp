/*
 * Checks the built-in device list and the two lookups that work on it. One group of tests parses
 * DEV_LIST into rows with a strict parser of its own, then compares names, ids and sizes with a
 * data file and with fixed rows. The other group calls Get_Device with an id and passes the name
 * it finds on to CPU_Size. Row order matters throughout, because ids repeat and the earliest
 * matching row decides the result.
 */
#include "loader/DeviceTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string name;
    std::string id; // as written, without "$"
    int size = 0;   // KiB; 0 when the entry has none
};

class DeviceTableTest : public ::testing::Test {};

constexpr const char *LETTERS_AND_DIGITS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool allOf(const std::string &text, const char *alphabet)
{
    return !text.empty() && text.find_first_not_of(alphabet) == std::string::npos;
}

// Reads DEV_LIST by its grammar, "[name,$id]," or "[name,$id,size]," per entry;
// any other text fails the test.
std::vector<Row> parseTable(const std::string &text)
{
    std::vector<Row> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        // Searching for both characters makes the comma after the last entry mandatory as well.
        const std::size_t close = text.find("],", at);
        if (text[at] != '[' || close == std::string::npos) {
            ADD_FAILURE() << "malformed text after row " << rows.size();
            break;
        }
        std::vector<std::string> fields;
        std::stringstream entry(text.substr(at + 1, close - at - 1));
        for (std::string field; std::getline(entry, field, ',');)
            fields.push_back(field);
        // The field count is tested first, so the short-circuit keeps the later indexing within
        // the vector. An id needs "$" plus at least one lowercase hex digit.
        const bool wellFormed =
            (fields.size() == 2 || fields.size() == 3) && allOf(fields[0], LETTERS_AND_DIGITS) &&
            fields[1].size() > 1 && fields[1][0] == '$' &&
            allOf(fields[1].substr(1), "0123456789abcdef") &&
            (fields.size() == 2 || allOf(fields[2], "0123456789"));
        EXPECT_TRUE(wellFormed) << "row " << rows.size() + 1;
        // EXPECT_TRUE does not stop the function, so this break keeps bad fields away from the
        // indexing and stoi below.
        if (!wellFormed)
            break;
        const int size = fields.size() == 3 ? std::stoi(fields[2]) : 0;
        rows.push_back({fields[0], fields[1].substr(1), size});
        at = close + 2;
    }
    return rows;
}

std::vector<std::string> expectedNames()
{
    // If the file cannot be opened the list stays empty, and the caller's count check fails.
    std::ifstream in(PICBOOT_TEST_DATA "/device-names.txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    return names;
}

TEST_F(DeviceTableTest, HoldsEveryPartInOrder)
{
    const auto rows = parseTable(std::string(loader::DeviceTables().DEV_LIST));
    const auto names = expectedNames();
    ASSERT_EQ(names.size(), 1240u);
    // Both counts are asserted, not just expected, because the loop indexes the two vectors
    // together.
    ASSERT_EQ(rows.size(), names.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, names[i]) << "row " << i + 1;
        // The first three rows carry eight-digit ids and all later ones four.
        EXPECT_EQ(rows[i].id.size(), i < 3 ? 8u : 4u) << "row " << i + 1;
    }
}

TEST_F(DeviceTableTest, SharedIdsAreThoseOfTheKnownParts)
{
    std::map<std::string, int> uses;
    // Ids are left-padded to eight digits so they compare by value: "1862" becomes "00001862" and
    // stays distinct from "18624000". The min keeps the unsigned subtraction from wrapping on a
    // longer id.
    for (const Row &row : parseTable(std::string(loader::DeviceTables().DEV_LIST)))
        ++uses[std::string(8 - std::min<std::size_t>(row.id.size(), 8), '0') + row.id];
    int shared = 0;
    for (const auto &[id, count] : uses)
        shared += count > 1;
    EXPECT_EQ(shared, 169);
}

struct FixedRow {
    // Counted from 1, as in the failure messages, hence the -1 when indexing.
    int row;
    const char *name;
    const char *id;
    int size;
};

TEST_F(DeviceTableTest, FixedRowsHoldTheirValues)
{
    const FixedRow fixed[] = {
        {1, "PIC32MX254F128B", "07802053", 128}, {2, "PIC32MX254F128D", "07806053", 128},
        {3, "dsPIC33EP256MU810", "18624000", 256}, {4, "PIC18F4550", "1200", 256},
        {5, "PIC18F4550r2", "1201", 256},        {6, "PIC18F4550r3", "1202", 256},
        {7, "PIC16LF1459", "3027", 256},         {8, "dsPIC30F1010", "0404", 6},
        {9, "dsPIC30F2020", "0400", 12},         {24, "dsPIC33EP128MC504", "1e44", 126},
        {47, "dsPIC33EP256MU810", "1862", 256},  {256, "PIC16F1459", "3023", 0},
        {357, "PIC16LF1459", "3027", 0},         {491, "PIC18F252", "0400", 0},
        {549, "PIC18F4550", "1200", 32},         {711, "PIC18LF252", "0400", 0},
        {765, "PIC18LF4550", "1200", 0},         {884, "PIC24FJ1024GA606", "6018", 1024},
        {885, "PIC24FJ1024GA610", "6019", 1024}, {886, "PIC24FJ1024GB606", "601c", 1024},
        {887, "PIC24FJ1024GB610", "601d", 1024}, {1057, "PIC32MX110F016B", "4a07", 0},
        {1240, "PIC32MZ2048EFM144", "724f", 0},
    };
    const auto rows = parseTable(std::string(loader::DeviceTables().DEV_LIST));
    ASSERT_EQ(rows.size(), 1240u);
    for (const FixedRow &f : fixed) {
        const Row &row = rows[static_cast<std::size_t>(f.row - 1)];
        EXPECT_EQ(row.name, f.name) << "row " << f.row;
        EXPECT_EQ(row.id, f.id) << "row " << f.row;
        EXPECT_EQ(row.size, f.size) << "row " << f.row;
    }
}

// --- lookups ----------------------------------------------------------------

struct LookupCase {
    const char *name;
    std::int32_t id;
    const char *device; // nullptr: no row matches
    // In bytes, unlike the KiB of the table: 126 there is 129024 here.
    std::int32_t size;
    std::int32_t bits;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LookupCase &row, std::ostream *os)
{
    *os << row.name;
}


// The fixture base already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class GetDeviceFinds : public DeviceTableTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(GetDeviceFinds, NameSizeAndWidth)
{
    // Both start with values no row holds, so a lookup that finds nothing must be seen to leave
    // them alone.
    std::string name = "unchanged";
    std::int32_t size = -7;
    loader::Get_Device(GetParam().id, name, size);
    if (GetParam().device == nullptr) {
        EXPECT_EQ(name, "unchanged");
        EXPECT_EQ(size, -7);
        // Leaves before the null device pointer would be compared with a string.
        return;
    }
    EXPECT_EQ(name, GetParam().device);
    EXPECT_EQ(size, GetParam().size);
    EXPECT_EQ(loader::CPU_Size(name), GetParam().bits);
}

// Id 0x0400 belongs to rows 9, 491 and 711; row 9 wins, giving 12 * 1024 = 12288. A row without a
// size still sets the size to 0, which differs from the untouched -7. Ids match as whole values,
// so 0x0780 does not find 07802053.
INSTANTIATE_TEST_SUITE_P(
    Ids, GetDeviceFinds,
    ::testing::Values(LookupCase{"firstOfThreeRowsWins", 0x1200, "PIC18F4550", 262144, 8},
                      LookupCase{"dsPicBeatsPic18WithSharedId", 0x0400, "dsPIC30F2020", 12288, 16},
                      LookupCase{"rowWithoutSize", 0x3023, "PIC16F1459", 0, 8},
                      LookupCase{"eightDigitId", 0x07802053, "PIC32MX254F128B", 131072, 32},
                      LookupCase{"eightDigitIdRow3", 0x18624000, "dsPIC33EP256MU810", 262144, 16},
                      LookupCase{"fourDigitIdRow47", 0x1862, "dsPIC33EP256MU810", 262144, 16},
                      LookupCase{"size126", 0x1e44, "dsPIC33EP128MC504", 129024, 16},
                      LookupCase{"lastRow", 0x724f, "PIC32MZ2048EFM144", 0, 32},
                      LookupCase{"revisionRow", 0x1202, "PIC18F4550r3", 262144, 8},
                      LookupCase{"largestSize", 0x601d, "PIC24FJ1024GB610", 1048576, 16},
                      LookupCase{"unknownFFFF", 0xFFFF, nullptr, 0, 0},
                      LookupCase{"unknownZero", 0, nullptr, 0, 0},
                      LookupCase{"upperHalfOfEightDigitId", 0x0780, nullptr, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Names that are too short, empty or of another family fall back to 8 bits.
TEST_F(DeviceTableTest, CpuSizeReadsTheFirstFiveLettersInAnyCase)
{
    const std::pair<const char *, std::int32_t> cases[] = {
        {"pic32mz2048efm144", 32}, {"PIC1", 8},         {"", 8},
        {"dspic33fj128gp802", 16}, {"DsPiC30F2020", 16}, {"DSPIC33", 16},
        {"PIC24FJ64GA002", 16},    {"PIC10F200", 8},    {"PIC12F1822", 8},
        {"PIC16F1459", 8},         {"PIC18F4550r2", 8}, {"ATmega328", 8},
    };
    for (const auto &[name, bits] : cases)
        EXPECT_EQ(loader::CPU_Size(name), bits) << '"' << name << '"';
}

TEST_F(DeviceTableTest, EmptyTablesFindNothing)
{
    std::string name = "kept";
    std::int32_t size = 5;
    loader::Get_Device("", 0x1200, name, size);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(size, 5);
    // The same prefix gives 32 with the default tables, so the width comes from the table passed
    // in, and 8 is the fallback.
    EXPECT_EQ(loader::CPU_Size("PIC32MX", {}), 8);
}

} // namespace
