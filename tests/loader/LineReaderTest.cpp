/*
 * Runs LineReader over texts with mixed line ends, overlong lines and lines that straddle its
 * block boundary, and compares the lines it returns. The reader keeps four characters per line
 * here, and a plus sign records that cut() reported a longer one.
 */
#include "loader/LineReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

constexpr std::size_t Block = loader::LineReader::BLOCK_SIZE;

struct LinesCase {
    const char *name;
    std::string text;
    std::vector<std::string> lines; // each cut to 4 characters; "+" marks a line that was cut
};

class LineReaderCases : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineReaderCases, SplitsAndCuts)
{
    std::istringstream in(GetParam().text);
    loader::LineReader reader(in, 4);
    std::vector<std::string> lines;
    // cut() describes the line just read, so it is asked before the next call. The view is copied
    // into a string of its own.
    for (std::string_view line; reader.next(line);)
        lines.push_back(std::string(line) + (reader.cut() ? "+" : ""));
    EXPECT_EQ(lines, GetParam().lines);
}

// Longer than 64 KiB, which is 65536 characters.
const std::string Past64KiB(70000, 'x');

// A final line end adds no empty line. In mixedLineEnds, LF followed by CR counts as two ends,
// hence the empty line before "e". In crLfSplitByTheBufferEnd the CR is the last character of a
// block and the LF the first of the next; the pair must still end just one line.
INSTANTIATE_TEST_SUITE_P(
    Texts, LineReaderCases,
    ::testing::Values(
        LinesCase{"empty", "", {}}, LinesCase{"noLineEnd", "ab", {"ab"}},
        LinesCase{"oneLine", "ab\n", {"ab"}}, LinesCase{"emptyLines", "\n\n", {"", ""}},
        LinesCase{"crLfEndsALine", "ab\r\ncd\r\n", {"ab", "cd"}},
        LinesCase{"loneCrEndsALine", "ab\rcd\r", {"ab", "cd"}},
        LinesCase{"mixedLineEnds", "a\rb\nc\r\nd\n\re", {"a", "b", "c", "d", "", "e"}},
        LinesCase{"crBeforeCrLf", "a\r\r\nb", {"a", "", "b"}},
        LinesCase{"exactlyKept", "abcd\nabcde\n", {"abcd", "abcd+"}},
        LinesCase{"longLineCut", "abcdefgh\nxy", {"abcd+", "xy"}},
        LinesCase{"lineLongerThanTheBuffer", Past64KiB + "\nnext\n", {"xxxx+", "next"}},
        LinesCase{
            "lineAcrossTheBufferEnd", std::string(Block - 2, 'y') + "\nab\r\ncd", {"yyyy+", "ab", "cd"}},
        LinesCase{"crLfSplitByTheBufferEnd", std::string(Block - 1, 'z') + "\r\ncd", {"zzzz+", "cd"}},
        LinesCase{"crAtTheBufferEndThenText", std::string(Block - 1, 'z') + "\rcd", {"zzzz+", "cd"}},
        LinesCase{"shortLineAcrossTheBufferEnd", std::string(Block - 2, '\n') + "abc\nd",
                  [] {
                      // Each line feed gives one empty line and fills one place, so "ab" takes the
                      // last two places of the block and "c" opens the next.
                      std::vector<std::string> lines(Block - 2, "");
                      lines.insert(lines.end(), {"abc", "d"});
                      return lines;
                  }()},
        LinesCase{"loneCrLinesAcrossBlocks",
                  [] {
                      // 120000 characters in all, with no line feed among them.
                      std::string text;
                      for (int i = 0; i < 30000; ++i)
                          text += "abc\r";
                      return text;
                  }(),
                  std::vector<std::string>(30000, "abc")}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
