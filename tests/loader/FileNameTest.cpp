// The file named is the file read, however long its name: cut to its first 255
// characters, a name reads another file, which is then programmed and verified.
#include "HexTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace hextest;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t OldNameLimit = 255;

struct LongName {
    const char *name;
    std::size_t length; // of the whole path
    bool loads;         // false: longer than the system takes, refused
};

class LongFileName : public ImageTest, public ::testing::WithParamInterface<LongName> {
protected:
    // A path of `length` characters through folders of 99-character names; the
    // first 255 characters name a sibling of one of them, which holds another file.
    std::string makePath(std::size_t length, bool create)
    {
        std::string path = base.file("d");
        const std::string leaf = "/firmware.hex";
        while (path.size() + 100 + leaf.size() <= length)
            path += "/" + std::string(99, 'd');
        path += "/" + std::string(length - path.size() - leaf.size() - 1, 'e') + leaf;
        if (create) {
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << data(0x1000, 16) + endOfFile;
        }
        const std::string cut = path.substr(0, OldNameLimit);
        EXPECT_NE(cut.back(), '/');
        fs::create_directories(fs::path(cut).parent_path());
        std::ofstream(cut) << data(0x2000, 16) + endOfFile;
        return path;
    }

    TempDir base;
};

// Originally the name was cut to 255 characters and the other file loaded.
TEST_P(LongFileName, LoadsTheNamedFileOrNone_mended)
{
    setWindow(0, 0x10000); // the end-of-file record at 0 then counts for no range
    const std::string path = makePath(GetParam().length, GetParam().loads);
    ASSERT_EQ(path.size(), GetParam().length);
    EXPECT_EQ(loadFile(path), GetParam().loads);
    if (GetParam().loads)
        EXPECT_EQ(Range().min, 0x1000u) << "read another file than the one named";
    else
        EXPECT_EQ(Image().HEX_SIZE(), 0) << "read another file than the one named";
}

INSTANTIATE_TEST_SUITE_P(Names, LongFileName,
                         ::testing::Values(LongName{"of256Characters", 256, true},
                                           LongName{"of1000Characters", 1000, true},
                                           LongName{"longerThanTheSystemTakes", 5000, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
