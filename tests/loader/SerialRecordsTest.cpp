// A serial number added to a loaded file as records of its own: what the
// loader reads back from them, what stays as it was, and where a number may go.
#include "HexTestFiles.h"

#include "loader/HexRange.h"
#include "loader/RecordAddresses.h"
#include "loader/SerialPlacement.h"
#include "loader/SerialRecords.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace hextest;
using loader::HexRecords;
using loader::SharedRecords;
using loader::TDatarecord;
using Bytes = std::vector<std::uint8_t>;
using ByteMap = std::map<std::int64_t, std::uint8_t>;

// Goes through a file on disk, as Load_Program takes a path. The same helper loads a row's input
// and, later, the patched records that asText turns back into text.
SharedRecords loadText(const std::string &text)
{
    const TempFile file(text);
    SharedRecords records;
    EXPECT_TRUE(loader::Load_Program(file.path(), records));
    return records;
}

// The records as the lines of a HEX file.
std::string asText(const HexRecords &records)
{
    std::string text;
    for (const TDatarecord &r : records.HEX_DATA) {
        text += ':';
        // Data holds the whole line in binary: length, two address bytes, type, the data,
        // checksum. That is five bytes more than Length, so a record of 16 data bytes gives 21
        // bytes, or 42 digits after the colon.
        for (std::int32_t i = 0; i < r.Length + 5; ++i)
            text += hexByte(r.Data[static_cast<std::size_t>(i)]);
        text += '\n';
    }
    return text;
}

// Maps absolute addresses to data bytes, so two lists of records compare equal when they place the
// same data, however it is split into records. If two records hold the same address, the later one
// wins.
ByteMap dataBytes(const std::vector<TDatarecord> &records)
{
    ByteMap bytes;
    // The start passed in already includes the segment in force, so nothing here has to follow
    // address records. The data begins at index 4, behind the length, the address and the type.
    loader::forEachDataRecord(records, [&](std::int64_t start, const TDatarecord &r) {
        for (std::int32_t i = 0; i < r.Length; ++i)
            bytes[start + i] = r.Data[static_cast<std::size_t>(4 + i)];
    });
    return bytes;
}

// All of Data is compared, so a record with the same data but another address, type or checksum
// counts as different.
bool sameRecord(const TDatarecord &a, const TDatarecord &b)
{
    return a.Length == b.Length && a.Data == b.Data;
}

struct AddRow {
    const char *name;
    std::string file;
    std::uint32_t address;
    Bytes serial;
    std::vector<std::uint8_t> addedTypes; // the records added, in order
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in its
// messages instead of the bytes of the struct.
void PrintTo(const AddRow &row, std::ostream *out)
{
    *out << row.name;
}

// Data from 0x1D000000 up to 0x1D00001F, in four records: address, data, data, end of file.
const std::string pic32File = extendedAddress(0x1D00) + data(0x0000, 16) + data(0x0010, 16) + endOfFile;

// A number in the segment already in force needs one data record. Elsewhere an address record goes
// before it and another after it, so that what follows keeps its meaning. Four bytes at 0xFFFE
// split at the 64 KiB border: a data record for FFFE and FFFF, an 04 record, a data record for
// 10000 and 10001, and an 04 record back to segment 0. Where the file used a segment base (02),
// the record that sets it back is an 02 as well.
const AddRow AddRows[] = {
    {"InTheSegmentOfTheFile", pic32File, 0x1D00F000, {0x78, 0x56, 0x34, 0x12}, {0x00}},
    {"InAnotherSegmentWhichIsSetBackAfter", pic32File, 0x1FC02FF0, {1, 2, 3, 4}, {0x04, 0x00, 0x04}},
    {"AcrossTwoSegments",
     data(0x1000, 16) + endOfFile,
     0xFFFE,
     {'0', '0', '4', '2'},
     {0x00, 0x04, 0x00, 0x04}},
    {"EepromOfAnEightBitFile", data(0x1000, 16) + endOfFile, 0xF00000, {0x2A, 0x00}, {0x04, 0x00, 0x04}},
    {"AfterASegmentBaseWhichIsSetBackAfter",
     record(0x02, 0, {0x10, 0x00}) + data(0x0000, 16) + endOfFile,
     0x10020,
     {9, 8, 7},
     {0x04, 0x00, 0x02}},
    {"LinesAfterTheEndKeepTheirAddresses",
     extendedAddress(0x1D00) + data(0x0000, 16) + endOfFile + data(0x0020, 8),
     0x1FC00000,
     {5, 6, 7, 8},
     {0x04, 0x00, 0x04}},
    {"EightBytesInOneRecord", pic32File, 0x1D00FFF8, Bytes(8, 0xEE), {0x00}},
};

class SerialRecordsTest : public testing::TestWithParam<AddRow> {};

TEST_P(SerialRecordsTest, TheLoaderReadsTheNumberBackAndEverythingElseAsItWas)
{
    const AddRow &row = GetParam();
    const SharedRecords original = loadText(row.file);
    const auto added = loader::WithSerialNumber(*original, row.address, row.serial);
    // The message is evaluated only when the assertion fails, so std::get on the string does not
    // throw for a result that holds records.
    ASSERT_TRUE(std::holds_alternative<SharedRecords>(added)) << std::get<std::string>(added);
    // A reference into the records that added owns, so added has to stay alive for the rest of the
    // test.
    const HexRecords &patched = *std::get<SharedRecords>(added);

    // Written out and loaded again: every checksum holds, and the same records come back.
    const SharedRecords reloaded = loadText(asText(patched));
    // Stops here on a difference, because the loop below indexes both lists with the same i.
    ASSERT_EQ(reloaded->HEX_DATA.size(), patched.HEX_DATA.size());
    for (std::size_t i = 0; i < patched.HEX_DATA.size(); ++i)
        EXPECT_TRUE(sameRecord(reloaded->HEX_DATA[i], patched.HEX_DATA[i])) << "record " << i;

    // The original records, in order, around the added ones just before the end-of-file record.
    const std::vector<TDatarecord> &before = original->HEX_DATA;
    const std::vector<TDatarecord> &after = patched.HEX_DATA;
    ASSERT_EQ(after.size(), before.size() + row.addedTypes.size());
    // The first end record counts, since one row has a data line behind it. The added records are
    // expected at this index, which pushes the end record and what follows it back.
    const auto endOfFileAt = static_cast<std::size_t>(
        std::find_if(before.begin(), before.end(), [](const TDatarecord &r) { return r.Data[3] == 0x01; }) -
        before.begin());
    // With pic32File the end record is at 3. If three records are added, after[3] to after[5] are
    // checked by type and after[6] must equal before[3].
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Wraps to a huge value while i is before the end record. The condition below tests i
        // first, so the wrapped value is never used.
        const std::size_t addedIndex = i - endOfFileAt;
        if (i >= endOfFileAt && addedIndex < row.addedTypes.size())
            EXPECT_EQ(after[i].Data[3], row.addedTypes[addedIndex]) << "added record " << addedIndex;
        else
            EXPECT_TRUE(sameRecord(after[i], before[i < endOfFileAt ? i : i - row.addedTypes.size()]))
                << "record " << i;
    }

    // The data at every address: the file's, plus the number at its address.
    ByteMap expected = dataBytes(before);
    // The sum is made in 64 bits, the key type of the map, so it cannot wrap at the top of the
    // 32-bit address range.
    for (std::size_t i = 0; i < row.serial.size(); ++i)
        expected[std::int64_t{row.address} + static_cast<std::int64_t>(i)] = row.serial[i];
    // Compares what was loaded again, not the patched records in memory, so the number has to
    // survive being written as text.
    EXPECT_EQ(dataBytes(reloaded->HEX_DATA), expected);

    // The framed run's checksum covers the number when its window holds it.
    const loader::DataRange range = loader::ComputeRange(after, 0, 0x7FFFFFFF);
    // The window from 0 with a size of 0x7FFFFFFF takes in all rows' addresses. The range's max is
    // one past the last byte, which is why it is compared with address plus size.
    EXPECT_LE(range.min, row.address);
    EXPECT_GE(range.max, row.address + row.serial.size());
}

// The row names become part of the test names, so they must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Serial, SerialRecordsTest, testing::ValuesIn(AddRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SerialRecordsRefusalTest, RefusesANumberOverTheFilesDataNamingTheFirstByte)
{
    // Data at 1D000000 to 1D00001F and, behind the end record, at 1D000100 to 1D000103. The second
    // block counts as occupied too.
    const SharedRecords file =
        loadText(extendedAddress(0x1D00) + data(0x0000, 32) + endOfFile + data(0x0100, 4));
    // The second address in a message is the first byte of the number that meets data. Four bytes
    // at 1CFFFFFE reach 1D000001; the first two are free, so 1D000000 is named.
    const std::vector<std::pair<std::uint32_t, const char *>> overlapping{
        {0x1D00001E, "the serial number at 1D00001E overlaps the file's data at 1D00001E"},
        {0x1CFFFFFE, "the serial number at 1CFFFFFE overlaps the file's data at 1D000000"},
        {0x1D000004, "the serial number at 1D000004 overlaps the file's data at 1D000004"},
        {0x1D0000FE,
         "the serial number at 1D0000FE overlaps the file's data at 1D000100"}, // after the end record
        {0xFFFFFFFE, "the serial number at FFFFFFFE runs past the highest address FFFFFFFF"},
    };
    for (const auto &[address, error] : overlapping) {
        // Parentheses matter: Bytes(4, 0) is four zero bytes, while braces would make two bytes, 4
        // and 0.
        const auto added = loader::WithSerialNumber(*file, address, Bytes(4, 0));
        ASSERT_TRUE(std::holds_alternative<std::string>(added)) << std::hex << address;
        EXPECT_EQ(std::get<std::string>(added), error);
    }
    // The nearest addresses that still fit: one ends at 1CFFFFFF just below the data, one starts
    // right behind 1D00001F, and one ends exactly at FFFFFFFF.
    for (const std::uint32_t touching : {0x1CFFFFFCu, 0x1D000020u, 0xFFFFFFFCu})
        EXPECT_TRUE(
            std::holds_alternative<SharedRecords>(loader::WithSerialNumber(*file, touching, Bytes(4, 0))))
            << std::hex << touching;
}

struct PlacementRow {
    const char *name;
    loader::DeviceLayout layout;
    std::uint64_t address;
    std::uint32_t width;
    const char *problem; // nullptr: it may go there
};

void PrintTo(const PlacementRow &row, std::ostream *out)
{
    *out << row.name;
}

using loader::MemoryArea;
using loader::RegionKind;
// Each area is a kind, a start and an end that is not part of it. Four bytes at 0x7FFC end at
// 0x8000 and fit; at 0x7FFE the byte at 0x8000 is already outside.
const loader::DeviceLayout pic18{loader::LayoutProtocol::EightBit,
                                 {{RegionKind::Program, 0x1000, 0x8000},
                                  {RegionKind::Configuration, 0x300000, 0x30000E},
                                  {RegionKind::Id, 0x200000, 0x200008},
                                  {RegionKind::Eeprom, 0xF00000, 0xF00100},
                                  {RegionKind::BootloaderArea, 0, 0x1000}}};
// The arguments are start, size and data width, so this window ends at 0x1D005000 + 0x7B000 =
// 0x1D080000, where the eight bytes at 0x1D07FFF8 end too.
const loader::DeviceLayout pic32 = loader::FramedLayout(0x1D005000, 0x7B000, 32);
const loader::DeviceLayout pic24 = loader::FramedLayout(0x3000, 0x53000, 16);

// A refusal names the first byte that cannot be placed, which need not be the first byte of the
// number. On the 16-bit layout the bytes at addresses 3, 7, 11 and so on are not stored, so three
// bytes at 0x3000 fit and a fourth, at 0x3003, does not.
const PlacementRow PlacementRows[] = {
    {"EndOfProgramMemory", pic18, 0x7FFC, 4, nullptr},
    {"EepromOfAnEightBitPart", pic18, 0xF000FC, 4, nullptr},
    {"PastTheEndOfProgramMemory", pic18, 0x7FFE, 4,
     "the serial number at 007FFE is not in program memory or EEPROM: 008000 lies in no memory of the "
     "device"},
    {"ConfigurationWords", pic18, 0x300000, 2,
     "the serial number at 300000 is not in program memory or EEPROM: 300000 lies in the configuration "
     "words"},
    {"IdLocations", pic18, 0x200004, 4,
     "the serial number at 200004 is not in program memory or EEPROM: 200004 lies in the ID locations"},
    {"BootloaderOfAnEightBitPart", pic18, 0x0FFE, 4,
     "the serial number at 000FFE is not in program memory or EEPROM: 000FFE lies in the bootloader's area"},
    {"FlashWindowOfAPic32", pic32, 0x1D07FFF8, 8, nullptr},
    {"BelowTheFlashWindow", pic32, 0x1D004FFC, 4,
     "the serial number at 1D004FFC is not in program memory or EEPROM: 1D004FFC lies in the bootloader's "
     "area"},
    {"BootFlashOfAPic32", pic32, 0x1FC00000, 4,
     "the serial number at 1FC00000 is not in program memory or EEPROM: 1FC00000 lies in no memory of the "
     "device"},
    {"ThreeBytesOfAnInstructionWord", pic24, 0x3000, 3, nullptr},
    {"TheUnstoredFourthByteOfAWord", pic24, 0x3000, 4,
     "the serial number at 003000: 003003 is the unused upper byte of an instruction word, which the device "
     "does not store"},
};

class SerialPlacementTest : public testing::TestWithParam<PlacementRow> {};

TEST_P(SerialPlacementTest, OnlyProgramMemoryAndEepromTakeTheNumber)
{
    const PlacementRow &row = GetParam();
    const auto problem = loader::SerialPlacementProblem(row.layout, row.address, row.width);
    // The fallback text makes a missing refusal show up as a readable mismatch instead of an
    // access to an empty optional.
    if (row.problem)
        EXPECT_EQ(problem.value_or("(none)"), row.problem);
    else
        EXPECT_EQ(problem, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialPlacementTest, testing::ValuesIn(PlacementRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LoadProgramBytesTest, ReadsBytesInMemoryAsLoadProgramReadsTheFile)
{
    const std::string text = pic32File;
    const TempFile file(text);
    SharedRecords fromFile, fromBytes;
    ASSERT_TRUE(loader::Load_Program(file.path(), fromFile));
    // This call reports errors by throwing and gives no result to check, unlike Load_Program
    // above.
    loader::Load_ProgramBytes(text, fromBytes);
    ASSERT_EQ(fromBytes->HEX_DATA.size(), fromFile->HEX_DATA.size());
    for (std::size_t i = 0; i < fromFile->HEX_DATA.size(); ++i)
        EXPECT_TRUE(sameRecord(fromBytes->HEX_DATA[i], fromFile->HEX_DATA[i]));

    SharedRecords refused;
    // Refused because no end-of-file record follows the data.
    EXPECT_THROW(loader::Load_ProgramBytes(data(0x1000, 4), refused), loader::EHexError);
    // The bytes before the checksum add up to 0x0E, so the right checksum is 0xF2 and the line's
    // FF is refused, although the end record is there.
    EXPECT_THROW(loader::Load_ProgramBytes(":0400000001020304FF\n" + endOfFile, refused), loader::EHexError);
}

} // namespace
