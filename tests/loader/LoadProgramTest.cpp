#include "HexTestFiles.h"

#include "loader/FirmwareImage.h"
#include "loader/HexRange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace hextest;

namespace {

// A file that loads: what is stored and the range worked out for a given window.
struct LoadCase {
    const char *name;
    std::string contents;
    std::int32_t flashStart;
    std::int32_t flashSize;
    int records;
    std::uint32_t dataMin;
    std::uint32_t dataMax;
};

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string withLineEnd(const std::string &text, const std::string &lineEnd)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? lineEnd : std::string(1, c);
    return out;
}

std::string withCrLf(const std::string &text)
{
    return withLineEnd(text, "\r\n");
}

std::string segmentAddress(std::uint16_t segment)
{
    return record(0x02, 0,
                  {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment & 0xFF)});
}

// A record line with blanks around it, as some tools and editors leave them.
std::string padded(const std::string &line, const std::string &before, const std::string &after)
{
    return before + line.substr(0, line.size() - 1) + after + "\n";
}

const std::string ExtendedData = extendedAddress(0x0001) + data(0x0000, 16);
// An end-of-file record at the top of the current 64 KiB: it changes no range.
const std::string NeutralEnd = record(0x01, 0xFFFF, {});

// Rows marked "mended" differ from the original rules: there a record ending at the
// window's end did not count, records below the window set DATA_MIN, a record
// straddling the window's end or lying wholly below the window set DATA_MAX as a
// whole, type 02 records were not applied, CR alone did not end a line, and a
// record with blanks before its ":" was skipped.
const LoadCase LoadCases[] = {
    {"noWindowLeavesDataMaxZero", data(0x1002, 4) + data(0x2000, 16), 0, 0, 2, 0x1000, 0},
    {"dataMaxStopsBelowWindowEnd", data(0x1000, 16) + data(0x7FE0, 16), 0x1000, 0x7000, 2, 0x1000, 0x7FF0},
    {"recordEndingAtWindowEndCounts_mended", data(0x1000, 16) + data(0x7FE0, 16) + data(0x7FF0, 16), 0x1000,
     0x7000, 3, 0x1000, 0x8000},
    {"recordStraddlingWindowEndCountsToTheEnd_mended", data(0x1000, 16) + data(0x1FF8, 16), 0x1000, 0x1000, 2,
     0x1000, 0x2000},
    {"recordPastWindowEndIgnored", data(0x1000, 16) + data(0x8000, 16), 0x1000, 0x7000, 2, 0x1000, 0x1010},
    {"recordsOnlyBelowWindowGiveNoRange_mended", data(0x0000, 16) + data(0x0800, 16), 0x1000, 0x7000, 2,
     0xFFFFFFFC, 0},
    {"extendedAddressNoWindow", ExtendedData, 0, 0, 2, 0x10000, 0},
    {"extendedAddressInWindow", ExtendedData, 0, 0x20000, 2, 0x10000, 0x10010},
    {"endOfFileRecordCountsWithoutWindow", data(0x1000, 16) + endOfFile, 0, 0, 2, 0, 0},
    {"endOfFileBelowWindowIgnored_mended", data(0x1000, 16) + endOfFile, 0x1000, 0x7000, 2, 0x1000, 0x1010},
    {"endOfFileInsideWindowHasNoBytes_mended", extendedAddress(0x1D00) + data(0x0800, 16) + endOfFile,
     0x1D000000, 0x80000, 3, 0x1D000800, 0x1D000810},
    {"recordStraddlingWindowStart_mended", data(0x0FF8, 16), 0x1000, 0x7000, 1, 0x1000, 0x1008},
    {"resetVectorBelowWindow_mended", data(0x0000, 4) + data(0x0800, 16), 0x0400, 0x2A800, 2, 0x0800, 0x0810},
    {"linesAfterEndOfFileStored", data(0x1000, 16) + endOfFile + data(0x1010, 16), 0x1000, 0x7000, 3, 0x1000,
     0x1020},
    {"dataMaxRemainder0", data(0x0FF0, 16), 0, 0x2000, 1, 0x0FF0, 0x1000},
    {"dataMaxRemainder1", data(0x0FF0, 17), 0, 0x2000, 1, 0x0FF0, 0x1002},
    {"dataMaxRemainder2", data(0x0FF0, 18), 0, 0x2000, 1, 0x0FF0, 0x1004},
    {"dataMaxRemainder3", data(0x0FF0, 19), 0, 0x2000, 1, 0x0FF0, 0x1006},
    {"dataMinRoundedDown", data(0x1003, 1), 0, 0, 1, 0x1000, 0},
    {"segmentAddressApplied_mended", extendedAddress(0x0001) + segmentAddress(0x1000) + data(0x0010, 16), 0,
     0x20000, 3, 0x10010, 0x10020},
    {"segmentAddressWithoutWindow_mended", segmentAddress(0x0100) + data(0x0004, 16), 0, 0, 2, 0x1004, 0},
    {"linearAddressReplacesSegment_mended",
     segmentAddress(0x1000) + extendedAddress(0x0002) + data(0x0000, 16), 0, 0x30000, 3, 0x20000, 0x20010},
    {"segmentAddressReplacesLinear_mended",
     extendedAddress(0x0005) + segmentAddress(0x0100) + data(0x0000, 16), 0, 0x60000, 3, 0x1000, 0x1010},
    {"lowerCaseDigits", lowerCase(ExtendedData), 0, 0x20000, 2, 0x10000, 0x10010},
    {"crLfLineEnds", withCrLf(ExtendedData + endOfFile), 0, 0x20000, 3, 0x10000, 0x10010},
    {"loneCrLineEnds_mended", withLineEnd(ExtendedData + data(0x0010, 16), "\r"), 0, 0x20000, 3, 0x10000,
     0x10020},
    {"mixedLineEnds_mended",
     data(0x1000, 16) + withLineEnd(data(0x1010, 16), "\r") + withCrLf(data(0x1020, 16)) + data(0x1030, 16),
     0x1000, 0x7000, 4, 0x1000, 0x1040},
    {"utf8ByteOrderMarkBeforeFirstRecord", "\xEF\xBB\xBF" + ExtendedData, 0, 0x20000, 2, 0x10000, 0x10010},
    {"emptyLineAfterRecordSkipped", data(0x1000, 16) + "\n\n" + data(0x1010, 16), 0x1000, 0x7000, 2, 0x1000,
     0x1020},
    {"blanksBeforeRecord_mended", padded(data(0x1000, 16), " \t ", "") + padded(data(0x1010, 16), "\t", ""),
     0x1000, 0x7000, 2, 0x1000, 0x1020},
    {"blanksAfterChecksum",
     padded(data(0x1000, 16), "", " \t ") + withCrLf(padded(data(0x1010, 16), "", "\t")), 0x1000, 0x7000, 2,
     0x1000, 0x1020},
    {"lastLineWithoutLineEnd", data(0x1000, 16).substr(0, 43), 0x1000, 0x7000, 1, 0x1000, 0x1010},
    {"lineOf255Characters",
     std::string(255, ';') + "\n" + padded(data(0x1000, 60), std::string(66, ' '), std::string(58, '\t')),
     0x1000, 0x7000, 1, 0x1000, 0x103C},
    {"sixtyDataBytesFit", data(0x1000, 60), 0x1000, 0x7000, 1, 0x1000, 0x103C},
};

// A file loads only with its end-of-file record. Rows without one get this one,
// at the top of the current 64 KiB, where it moves no range: after the last
// line, or before it when that line has no line end.
std::string ended(const std::string &contents, int &records)
{
    if (contents.find(endOfFile.substr(0, 11)) != std::string::npos)
        return contents;
    ++records;
    return contents.ends_with('\n') || contents.ends_with('\r') ? contents + NeutralEnd : NeutralEnd + contents;
}

class LoadProgramCases : public ImageTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadProgramCases, StoresRecordsAndRange)
{
    const LoadCase &c = GetParam();
    setWindow(c.flashStart, c.flashSize);
    int records = c.records;
    ASSERT_TRUE(load(ended(c.contents, records)));
    EXPECT_EQ(Image().HEX_DATA().size(), static_cast<std::size_t>(records));
    EXPECT_EQ(Image().HEX_SIZE(), records);
    EXPECT_EQ(Range().min, c.dataMin) << std::hex << Range().min;
    EXPECT_EQ(Range().max, c.dataMax) << std::hex << Range().max;
}

INSTANTIATE_TEST_SUITE_P(Files, LoadProgramCases, ::testing::ValuesIn(LoadCases),
                         [](const auto &info) { return std::string(info.param.name); });

class LoadProgram : public ImageTest {};

TEST_F(LoadProgram, StoresEachLineAsTheFileHasIt)
{
    ASSERT_TRUE(load(":020000040030CA\ngarbage\n \t:03123400DEADBE6E\t \n:00000001FF\n"));
    ASSERT_EQ(Image().HEX_SIZE(), 3);
    const std::vector<std::vector<std::uint8_t>> expected = {
        {0x02, 0x00, 0x00, 0x04, 0x00, 0x30, 0xCA},
        {0x03, 0x12, 0x34, 0x00, 0xDE, 0xAD, 0xBE, 0x6E},
        {0x00, 0x00, 0x00, 0x01, 0xFF},
    };
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const loader::TDatarecord &stored = Image().HEX_DATA()[r];
        EXPECT_EQ(stored.Length, expected[r][0]) << "record " << r;
        std::vector<std::uint8_t> bytes(stored.Data.begin(), stored.Data.end());
        std::vector<std::uint8_t> want = expected[r];
        want.resize(stored.Data.size(), 0); // bytes after the checksum stay 0
        EXPECT_EQ(bytes, want) << "record " << r;
    }
}

TEST_F(LoadProgram, LeavesTheFlatImagesAlone)
{
    setWindow(0x800, 0x7800);
    Image().PROGRAM_DATA[0x1000] = 0x11;
    Image().EPROM_DATA[255] = 0x22;
    Image().CONTROL_DATA[15] = 0x33;
    ASSERT_TRUE(load(data(0x1000, 16) + endOfFile));
    EXPECT_EQ(Image().PROGRAM_DATA[0x1000], 0x11);
    EXPECT_EQ(Image().PROGRAM_DATA[0x1001], 0x00);
    EXPECT_EQ(Image().EPROM_DATA[255], 0x22);
    EXPECT_EQ(Image().CONTROL_DATA[15], 0x33);
}

TEST_F(LoadProgram, EachLoadStartsWithExtendedAddressZero)
{
    ASSERT_TRUE(load(data(0x2000, 16) + extendedAddress(0x0005) + NeutralEnd));
    ASSERT_TRUE(load(data(0x3000, 16) + NeutralEnd));
    EXPECT_EQ(Range().min, 0x3000u);
}

TEST_F(LoadProgram, ReplacesThePreviousFile)
{
    ASSERT_TRUE(load(data(0x1000, 16) + data(0x1010, 16) + endOfFile));
    ASSERT_TRUE(load(data(0x2000, 8) + NeutralEnd));
    EXPECT_EQ(Image().HEX_SIZE(), 2);
    ASSERT_EQ(Image().HEX_DATA().size(), 2u);
    EXPECT_EQ(Image().HEX_DATA()[0].Length, 8);
    EXPECT_EQ(Range().min, 0x2000u);
}

// The window's event loop runs after every line. Handlers that run there must see
// a whole image (the previous one), never records of a file half read.
TEST_F(LoadProgram, HookRunsAfterEveryLineAndSeesThePreviousImage)
{
    ASSERT_TRUE(load(data(0x1000, 16) + NeutralEnd));
    const TempFile next(data(0x2000, 16) + "\n; note\n" + data(0x2010, 16) + endOfFile);
    int lines = 0;
    ASSERT_TRUE(loadFile(next.path(), [&] {
        ++lines;
        EXPECT_EQ(Image().HEX_SIZE(), 2);
        EXPECT_EQ(Image().HEX_DATA().size(), 2u);
        EXPECT_EQ(Range().min, 0x1000u);
    }));
    EXPECT_EQ(lines, 5);
    EXPECT_EQ(Image().HEX_SIZE(), 3);
}

} // namespace
