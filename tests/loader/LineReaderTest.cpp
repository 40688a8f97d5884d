#include "loader/LineReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

struct LinesCase {
    const char *name;
    std::string text;
    std::vector<std::string> lines; // each cut to 4 characters
};

class LineReaderCases : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineReaderCases, SplitsAndCuts)
{
    std::istringstream in(GetParam().text);
    loader::LineReader reader(in, 4);
    std::vector<std::string> lines;
    for (std::string line; reader.next(line);)
        lines.push_back(line);
    EXPECT_EQ(lines, GetParam().lines);
}

const std::string Past64KiB(70000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Texts, LineReaderCases,
    ::testing::Values(
        LinesCase{"empty", "", {}}, LinesCase{"noLineEnd", "ab", {"ab"}}, LinesCase{"oneLine", "ab\n", {"ab"}},
        LinesCase{"emptyLines", "\n\n", {"", ""}}, LinesCase{"crKeptForTheCaller", "ab\r\ncd\r\n", {"ab\r", "cd\r"}},
        LinesCase{"longLineCut", "abcdefgh\nxy", {"abcd", "xy"}},
        LinesCase{"lineLongerThanTheBuffer", Past64KiB + "\nnext\n", {"xxxx", "next"}},
        LinesCase{"lineAcrossTheBufferEnd", std::string(65534, 'y') + "\nab\r\ncd", {"yyyy", "ab\r", "cd"}},
        LinesCase{"crLfSplitByTheBufferEnd", std::string(65532, 'z') + "\nab\r\ncd", {"zzzz", "ab\r", "cd"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
