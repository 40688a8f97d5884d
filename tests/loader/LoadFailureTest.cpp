// A load that fails must leave the previously loaded image exactly as it was:
// Program and Verify would otherwise send or check data of no file.
#include "HexTestFiles.h"

#include "loader/Convert.h"
#include "loader/FirmwareImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ios>
#include <sys/stat.h>

using namespace hextest;

namespace {

struct Snapshot {
    std::vector<std::pair<std::int32_t, std::array<std::uint8_t, 65>>> records;
    std::int32_t size;

    static Snapshot take(const loader::FirmwareImage &image)
    {
        Snapshot s{{}, image.HEX_SIZE()};
        for (const auto &r : image.HEX_DATA())
            s.records.emplace_back(r.Length, r.Data);
        return s;
    }
    bool operator==(const Snapshot &) const = default;
};

class LoadFailure : public ImageTest {
protected:
    // A loaded image whose range differs from both the start values and a reset range.
    void SetUp() override
    {
        ImageTest::SetUp();
        setWindow(0x1000, 0x7000);
        ASSERT_TRUE(load(extendedAddress(0) + data(0x1003, 16) + data(0x1013, 10) + endOfFile));
        ASSERT_EQ(Range().min, 0x1000u);
        ASSERT_EQ(Range().max, 0x101Eu);
        before = Snapshot::take(Image());
    }

    Snapshot before;
};

enum class Raises { Convert, Hex };

struct BadFile {
    const char *name;
    std::string contents;
    Raises raises;
    std::string message;
};

const std::string GoodLine = data(0x2000, 16);

const BadFile BadFiles[] = {
    {"colonAlone", GoodLine + ":\n" + GoodLine, Raises::Convert, "Line 2: \"$\" is an invalid integer"},
    {"notHexInCount", ":1G20000000\n", Raises::Convert, "Line 1: \"$1G\" is an invalid integer"},
    {"notHexInAddress", ":10 0000000\n", Raises::Convert, "Line 1: \"$ 000\" is an invalid integer"},
    {"notHexInData", GoodLine + ":0220000012ZZ00\n", Raises::Convert,
     "Line 2: \"$ZZ\" is an invalid integer"},
    {"countLongerThanLine", GoodLine + ":10200000AABB\n", Raises::Convert,
     "Line 2: \"$\" is an invalid integer"},
    {"notHexAfterLoneCrLines", ":0100000001FE\r:0100010002FC\r:01000200G1FC\r", Raises::Convert,
     "Line 3: \"$G1\" is an invalid integer"},
    {"checksumCutAfterOneDigit", ":00000001F\n", Raises::Hex,
     "Line 1: checksum $0F does not match the computed $FF"},
    {"checksumWrongOnThirdLine", GoodLine + "\n" + ":0220000012345A\n", Raises::Hex,
     "Line 3: checksum $5A does not match the computed $98"},
    {"countSmallerThanLine", GoodLine + ":01200000123498\n", Raises::Hex,
     "Line 2: checksum $34 does not match the computed $CD"},
    {"countOverSixty", GoodLine + data(0x2010, 61), Raises::Hex,
     "Line 2: record of 61 data bytes, at most 60 are supported"},
    // Originally everything after the checksum was ignored, and with it a second record.
    {"byteAfterChecksum_mended", ":0100000001FEFF\n", Raises::Hex,
     "Line 1: unexpected \"FF\" after the checksum"},
    {"twoRecordsOnOneLine_mended", ":0100000001FE:0100010002FC\n", Raises::Hex,
     "Line 1: unexpected \":0100010002FC\" after the checksum"},
    {"commentAfterChecksum_mended", GoodLine + data(0x2010, 16).substr(0, 43) + "  ; reset vector \n",
     Raises::Hex, "Line 2: unexpected \"; reset vector\" after the checksum"},
    // Originally the upper address came from whatever bytes followed the count.
    {"linearAddressWithoutBytes_mended", ":0000000400FC\n", Raises::Hex,
     "Line 1: an extended linear address record holds 2 data bytes, not 0"},
    {"linearAddressWithFourBytes_mended", GoodLine + record(0x04, 0, {0, 1, 0, 0}), Raises::Hex,
     "Line 2: an extended linear address record holds 2 data bytes, not 4"},
    {"segmentAddressWithOneByte_mended", record(0x02, 0, {0x10}), Raises::Hex,
     "Line 1: an extended segment address record holds 2 data bytes, not 1"},
    // Originally a line was cut to 255 characters and the rest dropped, however long.
    {"longTextAfterChecksum_mended", data(0x1000, 16).substr(0, 43) + std::string(100000, 'x') + "\n",
     Raises::Hex, "Line 1: longer than 255 characters"},
    {"binaryJunkWithoutLineEnds_mended", std::string(200000, '\x01') + "\n" + data(0x1000, 16), Raises::Hex,
     "Line 1: longer than 255 characters"},
    {"commentOf256Characters_mended", GoodLine + std::string(256, ';') + "\n", Raises::Hex,
     "Line 2: longer than 255 characters"},
    // Originally a file cut short at a line end (an interrupted copy or download)
    // loaded, and what was there was programmed and verified.
    {"noEndOfFileRecord_mended", GoodLine + data(0x2010, 16), Raises::Hex,
     "no end-of-file record: the file may be incomplete"},
    {"cutShortAfterAnAddressRecord_mended", extendedAddress(0x1D00) + "\r\n", Raises::Hex,
     "no end-of-file record: the file may be incomplete"},
    {"noRecordAtAll_mended", "a text file picked by mistake\n", Raises::Hex,
     "no end-of-file record: the file may be incomplete"},
    {"emptyFile_mended", "", Raises::Hex, "no end-of-file record: the file may be incomplete"},
    // Originally the quoted text stopped at a NUL and other control bytes were printed raw.
    {"nulAfterChecksum_mended", std::string(":00000001FF\0\0junk\n", 18), Raises::Hex,
     "Line 1: unexpected \"\\x00\\x00junk\" after the checksum"},
    {"terminalEscapeAfterChecksum_mended", ":00000001FF\x1B[2J\x7F\n", Raises::Hex,
     "Line 1: unexpected \"\\x1B[2J\\x7F\" after the checksum"},
    {"nulInAddress_mended", std::string(":10\0" "000000\n", 11), Raises::Convert,
     "Line 1: \"$\\x00000\" is an invalid integer"},
    {"backslashQuotedAsItself", ":00000001FF\\x00\n", Raises::Hex,
     "Line 1: unexpected \"\\\\x00\" after the checksum"},
};

class LoadFailureCases : public LoadFailure, public ::testing::WithParamInterface<BadFile> {};

TEST_P(LoadFailureCases, RaisesAndKeepsThePreviousImage)
{
    const BadFile &bad = GetParam();
    const TempFile file(bad.contents);
    try {
        loadFile(file.path());
        ADD_FAILURE() << "load succeeded";
    } catch (const loader::EConvertError &e) {
        EXPECT_EQ(bad.raises, Raises::Convert) << e.what();
        EXPECT_EQ(std::string(e.what()), bad.message);
    } catch (const loader::EHexError &e) {
        EXPECT_EQ(bad.raises, Raises::Hex) << e.what();
        EXPECT_EQ(std::string(e.what()), bad.message);
    }
    EXPECT_TRUE(Snapshot::take(Image()) == before);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFailureCases, ::testing::ValuesIn(BadFiles),
                         [](const auto &info) { return std::string(info.param.name); });

// Originally a missing file kept the records but reset the range (0xFFFFFFFF, 0).
TEST_F(LoadFailure, MissingFileReturnsFalseAndKeepsTheRange)
{
    const std::string missing =
        (std::filesystem::temp_directory_path() / "picboot-no-such-file.hex").string();
    EXPECT_FALSE(loadFile(missing));
    EXPECT_TRUE(Snapshot::take(Image()) == before);
}

// Not a regular file: a folder, an endless device, a pipe that no one writes
// (opening it would wait for a writer for ever).
TEST_F(LoadFailure, NotARegularFileReturnsFalse)
{
    const TempDir dir;
    const std::string fifo = dir.file("pipe.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path :
         {std::filesystem::temp_directory_path().string(), std::string("/dev/zero"), fifo}) {
        EXPECT_FALSE(loadFile(path)) << path;
        EXPECT_TRUE(Snapshot::take(Image()) == before) << path;
    }
}

// Reading this process's memory from address 0 fails in read(2) with EIO: a real
// read error of the operating system, after the open succeeded.
TEST_F(LoadFailure, ReadErrorRaisesAndKeepsThePreviousImage)
{
    if (!std::filesystem::exists("/proc/self/mem"))
        GTEST_SKIP() << "no /proc/self/mem";
    try {
        loadFile("/proc/self/mem");
        ADD_FAILURE() << "load succeeded";
    } catch (const std::ios_base::failure &e) {
        EXPECT_EQ(std::string(e.what()).rfind("Line 1: the file cannot be read", 0), 0u) << e.what();
        EXPECT_EQ(e.code(), std::error_code(EIO, std::generic_category())) << e.what();
    }
    EXPECT_TRUE(Snapshot::take(Image()) == before);
}

TEST_F(LoadFailure, ErrorRaisedByTheLineHookKeepsThePreviousImage)
{
    const TempFile file(data(0x2000, 16) + data(0x2010, 16));
    EXPECT_THROW(loadFile(file.path(), [] { throw std::runtime_error("window closed"); }),
                 std::runtime_error);
    EXPECT_TRUE(Snapshot::take(Image()) == before);
}

} // namespace
