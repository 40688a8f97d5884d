// The shift's figures, as the line and as JSON.
#include "flow/station/ShiftTally.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <thread>

namespace {

using flow::station::ShiftTally;
using std::chrono::milliseconds;

// Feeds board results into a fresh ShiftTally and checks what it reports. Each table row goes in
// through Passed or Failed, then the summary line and the compact JSON are compared as exact text,
// so wording, rounding and key order all count. A separate test shares one tally between threads
// and reads its figures after they have joined.
struct Row {
    const char *name;
    std::vector<std::pair<bool, int>> boards; // passed, cycle in ms
    const char *line;
    const char *json;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; a
// failure then shows the row's name, not its raw bytes.
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

// Failed boards count towards the cycle times too: in ThreeOfFour, 2100 + 2400 + 3020 + 2120 =
// 9640 ms over 4 boards gives 2.41 s, and the longest is the failed one. With no boards the JSON
// has null, while AllFailed has a real yield of 0.
const Row Rows[] = {
    {"NoBoards",
     {},
     "shift: 0 passed, 0 failed, yield n/a, mean cycle n/a, longest n/a",
     R"({"failed":0,"longest_cycle_s":null,"mean_cycle_s":null,"passed":0,"yield_percent":null})"},
    {"ThreeOfFour",
     {{true, 2100}, {true, 2400}, {false, 3020}, {true, 2120}},
     "shift: 3 passed, 1 failed, yield 75.0%, mean cycle 2.41 s, longest 3.02 s",
     R"({"failed":1,"longest_cycle_s":3.02,"mean_cycle_s":2.41,"passed":3,"yield_percent":75})"},
    {"TwoOfThreeRounded",
     {{true, 1000}, {false, 1000}, {true, 1001}},
     "shift: 2 passed, 1 failed, yield 66.7%, mean cycle 1.00 s, longest 1.00 s",
     R"({"failed":1,"longest_cycle_s":1,"mean_cycle_s":1,"passed":2,"yield_percent":66.7})"},
    {"AllFailed",
     {{false, 500}},
     "shift: 0 passed, 1 failed, yield 0.0%, mean cycle 0.50 s, longest 0.50 s",
     R"({"failed":1,"longest_cycle_s":0.5,"mean_cycle_s":0.5,"passed":0,"yield_percent":0})"},
};

class ShiftTallyTest : public testing::TestWithParam<Row> {};

TEST_P(ShiftTallyTest, LineAndJsonGiveTheSameFigures)
{
    ShiftTally tally;
    for (const auto &[passed, ms] : GetParam().boards) {
        if (passed)
            tally.Passed(milliseconds(ms));
        else
            tally.Failed(milliseconds(ms));
    }
    EXPECT_EQ(tally.SummaryLine(), GetParam().line);
    EXPECT_EQ(QJsonDocument(tally.SummaryJson()).toJson(QJsonDocument::Compact).toStdString(),
              GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Shift, ShiftTallyTest, testing::ValuesIn(Rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ShiftTallyCountingTest, BoardsOnManyThreadsAreAllCounted)
{
    ShiftTally tally;
    std::vector<std::thread> boards;
    for (int t = 0; t < 8; ++t)
        boards.emplace_back([&tally, t] {
            for (int i = 0; i < 500; ++i) {
                // True for 125 of the 500 values of i, so 8 threads give 1000 failed and 3000
                // passed.
                if (i % 4 == 0)
                    tally.Failed(milliseconds(1000 + t));
                else
                    tally.Passed(milliseconds(1000 + t));
            }
        });
    // Joining first means every count is in before the figures are read.
    for (std::thread &board : boards)
        board.join();
    const auto figures = tally.Figures();
    EXPECT_EQ(figures.passed, 3000);
    EXPECT_EQ(figures.failed, 1000);
    EXPECT_DOUBLE_EQ(*figures.longestCycle, 1.007);
}

} // namespace
