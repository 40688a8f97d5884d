// Files made by real toolchains (see tests/data/hex, and tests/firmware for the
// ones built with this build), and every byte the loader stores checked against
// srec_cat's own reading of the same file.
#include "ExternalTool.h"
#include "HexTestFiles.h"
#include "support/ToolchainFirmware.h"

#include "loader/FirmwareImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace hextest;

namespace {

// PICBOOT_TEST_DATA is a string literal set by the build; it is made a std::string first because
// two literals cannot be added with +.
std::string fixture(const std::string &name)
{
    return std::string(PICBOOT_TEST_DATA) + "/hex/" + name;
}

// Lines end at "\n" only, so a CR before it can stay at the end of the line. The callers look at
// the start of a line and are not affected. A file that cannot be opened gives an empty list.
std::vector<std::string> fileLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Counts records without the loader's help, which makes it an independent figure to hold against
// HEX_SIZE. Only lines with ":" in the first column count.
int recordLines(const std::string &path)
{
    const auto lines = fileLines(path);
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [](const std::string &l) { return !l.empty() && l.front() == ':'; }));
}

// The form in which addresses are passed to srec_cat and shown in messages: 4096 becomes 0x1000.
std::string hexNumber(std::uint32_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// Bytes the stored data records put into memory, as runs of consecutive addresses.
struct Run {
    std::uint32_t start = 0;
    std::vector<std::uint8_t> bytes;
    // One past the last byte, so a record that starts exactly here continues the run.
    std::uint32_t end() const { return start + static_cast<std::uint32_t>(bytes.size()); }
};

std::vector<Run> storedRuns(const std::vector<loader::TDatarecord> &records)
{
    // Works on the raw record bytes: 0 is the length, 1 and 2 the address, 3 the type, and the
    // data starts at 4. The upper address half starts at zero and is carried from record to
    // record, so the records must be taken in file order.
    std::vector<Run> runs;
    std::uint32_t upper = 0;
    for (const loader::TDatarecord &r : records) {
        // Data bytes 1D 00 give 0x1D00 and, shifted, 0x1D000000. The cast comes before the second
        // shift because a value from 0x8000 up would otherwise be shifted into the sign bit of an
        // int.
        if (r.Data[3] == 0x04)
            upper = static_cast<std::uint32_t>(r.Data[4] << 8 | r.Data[5]) << 16;
        if (r.Data[3] != 0x00)
            continue;
        const std::uint32_t address = upper + static_cast<std::uint32_t>(r.Data[1] << 8 | r.Data[2]);
        // The full address is compared, so a run can cross a 64 KiB border: 16 bytes at 0xFFF0 end
        // at 0x10000, where the first record of the next segment goes on.
        if (runs.empty() || runs.back().end() != address)
            runs.push_back({address, {}});
        // Copies Length bytes only, which leaves out the checksum and the unused rest of the
        // record's buffer.
        runs.back().bytes.insert(runs.back().bytes.end(), r.Data.begin() + 4, r.Data.begin() + 4 + r.Length);
    }
    // A file need not be in address order, but the overlap check compares neighbours and relies on
    // it. Runs that touch only after sorting stay separate, which does no harm there.
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.start < b.start; });
    return runs;
}

std::vector<std::uint8_t> readBinary(const std::string &path)
{
    // Binary mode keeps bytes that look like line ends unchanged. A missing file gives an empty
    // result, which cannot equal a run, since a run has data.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// srec_cat's bytes of [run.start, run.end()), holes filled with `fill`.
std::vector<std::uint8_t> srecCatBytes(const std::string &hexFile, const Run &run, std::uint8_t fill,
                                       const TempDir &dir)
{
    // The same file name is used for each call with this directory, so the result has to be read
    // before the next call.
    const std::string out = dir.file("run.bin");
    const std::string lo = hexNumber(run.start), hi = hexNumber(run.end());
    // The order of the filters matters: crop to the run, fill its holes, then move it down to
    // address 0. Without the negative offset the binary file would begin at address 0 and have the
    // run's start address as padding in front. The check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value.
    EXPECT_EQ(runTool({"srec_cat", hexFile, "-intel", "-crop", lo, hi, "-fill", hexNumber(fill), lo, hi,
                       "-offset", "-" + lo, "-o", out, "-binary"}),
              0);
    return readBinary(out);
}

// Compares the loaded image with srec_cat's reading: same bytes inside every run
// (a hole would differ between two fill values), and nothing outside them.
void expectSameBytesAsSrecCat(const loader::FirmwareImage &image, const std::string &hexFile)
{
    const std::vector<Run> runs = storedRuns(image.HEX_DATA());
    // Without any run the loop would compare nothing, so an image with no data counts as a
    // failure.
    ASSERT_FALSE(runs.empty());
    const TempDir dir;
    // Collects one srec_cat command across the loop: each run adds an exclusion, and what is left
    // at the end is data that the loader missed.
    std::vector<std::string> outside{"srec_cat", hexFile, "-intel"};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run &run = runs[i];
        // Runs may touch but not overlap. Where two records write the same address, a run would no
        // longer stand for the final contents of memory, and the comparison would mean nothing.
        if (i > 0) {
            ASSERT_LE(runs[i - 1].end(), run.start) << "overlapping records at " << hexNumber(run.start);
        }
        // If the loader stored 00 where the file has a hole, the fill value 00 would hide it, but
        // FF would not. The vectors are compared inside EXPECT_TRUE, so a failure prints the run's
        // range and not its bytes.
        for (std::uint8_t fill : {0x00, 0xFF})
            EXPECT_TRUE(srecCatBytes(hexFile, run, fill, dir) == run.bytes)
                << "run " << hexNumber(run.start) << "-" << hexNumber(run.end()) << " fill " << int{fill};
        outside.insert(outside.end(), {"-exclude", hexNumber(run.start), hexNumber(run.end())});
    }
    const std::string rest = dir.file("rest.bin");
    outside.insert(outside.end(), {"-o", rest, "-binary"});
    ASSERT_EQ(runTool(outside), 0);
    // With the runs excluded, srec_cat must have nothing left to write.
    EXPECT_EQ(std::filesystem::file_size(rest), 0u) << "srec_cat found data the loader did not store";
}

// The window to set and the range expected from it. A size of 0 means no window, and dataMax is
// then 0 while dataMin is still worked out.
struct RealFile {
    const char *name;
    const char *file;
    std::int32_t flashStart;
    std::int32_t flashSize;
    std::uint32_t dataMin;
    std::uint32_t dataMax;
};

// dataMax is the address after the last byte: the file that crosses 64 KiB covers 0xFFC0 to
// 0x1003F and gives 0x10040. The PIC32 file is loaded with two windows, and each must see only its
// own part of the data.
const RealFile RealFileCases[] = {
    // A PIC18 behind a bootloader at 0..0xFFF: configuration words, EEPROM and the
    // end-of-file record lie outside the window; the table ends at the flash end.
    {"pic18InBootloaderWindow", "pic18f4550_demo.hex", 0x1000, 0x7000, 0x1000, 0x8000},
    {"pic18NoWindow", "pic18f4550_demo.hex", 0, 0, 0x1000, 0},
    {"crossing64k", "crossing_64k.hex", 0, 0x20000, 0xFFC0, 0x10040},
    // The start-address record (type 05) counts at 0x1FC00000, beyond this window.
    {"pic32ProgramFlash", "pic32_layout_crlf.hex", 0x1D000000, 0x80000, 0x1D000000, 0x1D000100},
    // The configuration words end exactly at the window's end, and count.
    {"pic32BootFlash", "pic32_layout_crlf.hex", 0x1FC00000, 0x3000, 0x1FC00000, 0x1FC03000},
};

class RealFiles : public ImageTest, public ::testing::WithParamInterface<RealFile> {};

TEST_P(RealFiles, LoadsEveryLineAndTheWindowedRange)
{
    const RealFile &f = GetParam();
    // Set before the load, because the range checked below is the one worked out for this window.
    setWindow(f.flashStart, f.flashSize);
    ASSERT_TRUE(loadFile(fixture(f.file)));
    EXPECT_EQ(Image().HEX_SIZE(), recordLines(fixture(f.file)));
    EXPECT_EQ(Range().min, f.dataMin) << std::hex << Range().min;
    EXPECT_EQ(Range().max, f.dataMax) << std::hex << Range().max;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealFiles, ::testing::ValuesIn(RealFileCases),
                         [](const auto &info) { return std::string(info.param.name); });

class SrecCatCrossCheck : public ImageTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(SrecCatCrossCheck, StoresTheBytesSrecCatReads)
{
    if (!toolInstalled("srec_cat"))
        GTEST_SKIP() << "srec_cat (srecord) is not installed";
    // No window is set: this test compares the stored records, not the range.
    ASSERT_TRUE(loadFile(fixture(GetParam())));
    expectSameBytesAsSrecCat(Image(), fixture(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SrecCatCrossCheck,
                         ::testing::Values("pic18f4550_demo.hex", "crossing_64k.hex",
                                           "pic32_layout_crlf.hex"),
                         [](const auto &info) {
                             std::string name = info.param;
                             // GoogleTest allows only letters, digits and underscores in a test
                             // name, so "crossing_64k.hex" becomes "crossing_64k_hex".
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// gplink's and objcopy's output, built from tests/firmware for this build.
class BuiltFirmwareCrossCheck : public ImageTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(BuiltFirmwareCrossCheck, StoresTheBytesSrecCatReads)
{
    // The function returns the reason why the file cannot be had, and an empty string when it can.
    // The reason becomes the skip message, and the path is asked for only after this check.
    if (const std::string missing = testsupport::toolchainFirmwareMissing(GetParam()); !missing.empty())
        GTEST_SKIP() << missing;
    if (!toolInstalled("srec_cat"))
        GTEST_SKIP() << "srec_cat (srecord) is not installed";
    const std::string path = testsupport::toolchainFirmware(GetParam());
    ASSERT_TRUE(loadFile(path));
    // The byte comparison looks at data records only; the count also covers the other types, such
    // as the end-of-file record.
    EXPECT_EQ(Image().HEX_SIZE(), recordLines(path));
    expectSameBytesAsSrecCat(Image(), path);
}

INSTANTIATE_TEST_SUITE_P(Toolchains, BuiltFirmwareCrossCheck,
                         ::testing::Values("pic18f4550_bootloader.hex", "pic18f4550_at0.hex",
                                           "pic32mx_app.hex", "pic32mx_at_flash_start.hex"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

class ToolchainFile : public ImageTest {};

TEST_F(ToolchainFile, RecordsLongerThanStorableAreRefusedNamingTheLine)
{
    const std::string path = fixture("long_records.hex");
    const auto lines = fileLines(path);
    // Finds the first line whose byte count, the two hex digits after ":", is above 60; 40 in hex
    // is 64. The length test comes first, so that stoi gets two characters to convert.
    const auto tooLong = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
        return l.size() > 3 && l[0] == ':' && std::stoi(l.substr(1, 2), nullptr, 16) > 60;
    });
    ASSERT_NE(tooLong, lines.end());
    // The iterator difference counts from 0, the loader's message counts lines from 1.
    const std::string lineNumber = std::to_string(tooLong - lines.begin() + 1);
    // Caught by hand and not with EXPECT_THROW, because the text has to be checked as well: it
    // must name the line and both sizes.
    try {
        loadFile(path);
        ADD_FAILURE() << "loaded records of 64 data bytes";
    } catch (const loader::EHexError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Line " + lineNumber + ": record of 64 data bytes, at most 60 are supported");
    }
    // Records before the refused line must not stay behind: a file is loaded whole or not at all.
    EXPECT_TRUE(Image().HEX_DATA().empty());
}

// About 4 MiB of HEX text: 98,304 records of 16 random bytes over 24 segments of 64 KiB.
TEST_F(ToolchainFile, GeneratedImageOfOneAndAHalfMiBMatchesSrecCat)
{
    if (!toolInstalled("srec_cat"))
        GTEST_SKIP() << "srec_cat (srecord) is not installed";
    const TempDir dir;
    const std::string hex = dir.file("large.hex");
    // One constant byte at address 0 gives the filler something to start from, and the random fill
    // covers the rest up to 0x180000. The block size keeps records at 16 data bytes, well below
    // the 60 that can be stored. The contents are random, so the checks compare with this same
    // file and not with fixed values.
    ASSERT_EQ(runTool({"srec_cat", "-generate", "0", "1", "-constant", "0", "-random-fill", "0", "0x180000",
                       "-o", hex, "-intel", "-output_block_size", "16"}),
              0);
    // The window covers exactly the generated range, so the last record ends at the window's end
    // and must still count: the maximum is 0x180000.
    setWindow(0, 0x180000);
    ASSERT_TRUE(loadFile(hex));
    EXPECT_EQ(Image().HEX_SIZE(), recordLines(hex));
    EXPECT_EQ(Range().min, 0u);
    EXPECT_EQ(Range().max, 0x180000u);
    expectSameBytesAsSrecCat(Image(), hex);
}

} // namespace
