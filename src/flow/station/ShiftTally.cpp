/*
 * Keeps the counts and cycle times of a shift's boards behind one mutex and renders them as a text
 * line and as JSON. Passed() and Failed() both end in count(), which updates the totals together;
 * Figures() copies them under the same lock and derives yield and mean there. SummaryLine() and
 * SummaryJson() each work from a single Figures() result, so the numbers in one output agree even
 * while other threads go on counting.
 */
#include "flow/station/ShiftTally.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace flow::station {
namespace {

constexpr int YIELD_DECIMALS = 1;
constexpr int SECONDS_DECIMALS = 2;

// Halves go away from zero. Two of three boards passed is 66.666..., times 10 is 666.66...,
// rounded 667, and back to 66.7.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Fixed-point, never in the locale's form.
std::string fixed(std::optional<double> value, int decimals, const char *unit)
{
    if (!value)
        return "n/a";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, rounded(*value, decimals),
                                      std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the text ends at result.ptr.
    return std::string(text, result.ptr) + unit;
}

QJsonValue json(std::optional<double> value, int decimals)
{
    return value ? QJsonValue(rounded(*value, decimals)) : QJsonValue(QJsonValue::Null);
}

} // namespace

void ShiftTally::Passed(std::chrono::duration<double> cycle)
{
    count(true, cycle.count());
}

void ShiftTally::Failed(std::chrono::duration<double> cycle)
{
    count(false, cycle.count());
}

void ShiftTally::count(bool passed, double seconds)
{
    std::lock_guard lock(mutex_);
    ++(passed ? passed_ : failed_);
    totalSeconds_ += seconds;
    longestSeconds_ = std::max(longestSeconds_, seconds);
}

ShiftFigures ShiftTally::Figures() const
{
    std::lock_guard lock(mutex_);
    ShiftFigures figures{passed_, failed_, std::nullopt, std::nullopt, std::nullopt};
    const int boards = passed_ + failed_;
    if (boards > 0) {
        // The 100.0 comes first to make the division floating: 3 of 4 boards is 300.0 / 4 = 75.0,
        // where 3 / 4 in int would be 0.
        figures.yieldPercent = 100.0 * passed_ / boards;
        figures.meanCycle = totalSeconds_ / boards;
        figures.longestCycle = longestSeconds_;
    }
    return figures;
}

std::string ShiftTally::SummaryLine() const
{
    const ShiftFigures f = Figures();
    return "shift: " + std::to_string(f.passed) + " passed, " + std::to_string(f.failed) + " failed, yield " +
           fixed(f.yieldPercent, YIELD_DECIMALS, "%") + ", mean cycle " +
           fixed(f.meanCycle, SECONDS_DECIMALS, " s") + ", longest " +
           fixed(f.longestCycle, SECONDS_DECIMALS, " s");
}

QJsonObject ShiftTally::SummaryJson() const
{
    const ShiftFigures f = Figures();
    return QJsonObject{{"passed", f.passed},
                       {"failed", f.failed},
                       {"yield_percent", json(f.yieldPercent, YIELD_DECIMALS)},
                       {"mean_cycle_s", json(f.meanCycle, SECONDS_DECIMALS)},
                       {"longest_cycle_s", json(f.longestCycle, SECONDS_DECIMALS)}};
}

} // namespace flow::station
