// A load that fails must leave the previously loaded image exactly as it was:
// Program and Verify would otherwise send or check data of no file.
#include "HexTestFiles.h"

#include "loader/Convert.h"
#include "loader/FirmwareImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ios>

using namespace hextest;
using loader::Image;

namespace {

struct Snapshot {
    std::vector<std::pair<std::int32_t, std::array<std::uint8_t, 65>>> records;
    std::int32_t size;
    std::uint32_t dataMin;
    std::uint32_t dataMax;

    static Snapshot take()
    {
        Snapshot s{{}, Image().HEX_SIZE, Image().DATA_MIN, Image().DATA_MAX};
        for (const auto &r : Image().HEX_DATA)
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
        ASSERT_EQ(Image().DATA_MIN, 0x1000u);
        ASSERT_EQ(Image().DATA_MAX, 0x101Eu);
        before = Snapshot::take();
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
    {"colonAlone", GoodLine + ":\n" + GoodLine, Raises::Convert, "\"$\" is an invalid integer"},
    {"notHexInCount", ":1G20000000\n", Raises::Convert, "\"$1G\" is an invalid integer"},
    {"notHexInAddress", ":10 0000000\n", Raises::Convert, "\"$ 000\" is an invalid integer"},
    {"notHexInData", GoodLine + ":0220000012ZZ00\n", Raises::Convert, "\"$ZZ\" is an invalid integer"},
    {"countLongerThanLine", GoodLine + ":10200000AABB\n", Raises::Convert, "\"$\" is an invalid integer"},
    {"checksumCutAfterOneDigit", ":00000001F\n", Raises::Hex, "Line 1: checksum $0F does not match the computed $FF"},
    {"checksumWrongOnThirdLine", GoodLine + "\n" + ":0220000012345A\n", Raises::Hex,
     "Line 3: checksum $5A does not match the computed $98"},
    {"countSmallerThanLine", GoodLine + ":01200000123498\n", Raises::Hex,
     "Line 2: checksum $34 does not match the computed $CD"},
    {"countOverSixty", GoodLine + data(0x2010, 61), Raises::Hex,
     "Line 2: record of 61 data bytes, at most 60 are supported"},
};

class LoadFailureCases : public LoadFailure, public ::testing::WithParamInterface<BadFile> {};

TEST_P(LoadFailureCases, RaisesAndKeepsThePreviousImage)
{
    const BadFile &bad = GetParam();
    const TempFile file(bad.contents);
    try {
        loader::Load_Program(file.path());
        ADD_FAILURE() << "load succeeded";
    } catch (const loader::EConvertError &e) {
        EXPECT_EQ(bad.raises, Raises::Convert) << e.what();
        EXPECT_EQ(std::string(e.what()), bad.message);
    } catch (const loader::EHexError &e) {
        EXPECT_EQ(bad.raises, Raises::Hex) << e.what();
        EXPECT_EQ(std::string(e.what()), bad.message);
    }
    EXPECT_TRUE(Snapshot::take() == before);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFailureCases, ::testing::ValuesIn(BadFiles),
                         [](const auto &info) { return std::string(info.param.name); });

// Originally a missing file kept the records but reset the range (0xFFFFFFFF, 0).
TEST_F(LoadFailure, MissingFileReturnsFalseAndKeepsTheRange)
{
    const std::string missing = (std::filesystem::temp_directory_path() / "picboot-no-such-file.hex").string();
    EXPECT_FALSE(loader::Load_Program(missing));
    EXPECT_TRUE(Snapshot::take() == before);
}

TEST_F(LoadFailure, DirectoryReturnsFalse)
{
    EXPECT_FALSE(loader::Load_Program(std::filesystem::temp_directory_path().string()));
    EXPECT_TRUE(Snapshot::take() == before);
}

// Reading this process's memory from address 0 fails in read(2) with EIO: a real
// read error of the operating system, after the open succeeded.
TEST_F(LoadFailure, ReadErrorRaisesAndKeepsThePreviousImage)
{
    if (!std::filesystem::exists("/proc/self/mem"))
        GTEST_SKIP() << "no /proc/self/mem";
    EXPECT_THROW(loader::Load_Program("/proc/self/mem"), std::ios_base::failure);
    EXPECT_TRUE(Snapshot::take() == before);
}

TEST_F(LoadFailure, ErrorRaisedByTheLineHookKeepsThePreviousImage)
{
    const TempFile file(data(0x2000, 16) + data(0x2010, 16));
    EXPECT_THROW(loader::Load_Program(file.path(), [] { throw std::runtime_error("window closed"); }),
                 std::runtime_error);
    EXPECT_TRUE(Snapshot::take() == before);
}

} // namespace
