#pragma once
// The figures of a shift: how many boards passed and failed, the yield, and how
// long a board took, for the line the station prints when it stops.
#include <QJsonObject>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace flow::station {

struct ShiftFigures {
    int passed = 0;
    int failed = 0;
    std::optional<double> yieldPercent; // passed / (passed + failed); none before the first board
    std::optional<double> meanCycle;    // seconds, over every board counted
    std::optional<double> longestCycle; // seconds
};

// Counted from several board threads at once. A board that was cancelled is
// neither passed nor failed: the loop leaves it out.
class ShiftTally {
public:
    void Passed(std::chrono::duration<double> cycle);
    void Failed(std::chrono::duration<double> cycle);

    ShiftFigures Figures() const;

    // "shift: 3 passed, 1 failed, yield 75.0%, mean cycle 2.41 s, longest 3.02 s";
    // n/a for the figures of a shift without boards.
    std::string SummaryLine() const;
    // The same figures, rounded as in the line:
    // {"passed":3,"failed":1,"yield_percent":75.0,"mean_cycle_s":2.41,"longest_cycle_s":3.02}
    // with null for n/a.
    QJsonObject SummaryJson() const;

private:
    void count(bool passed, double seconds);

    mutable std::mutex mutex_;
    int passed_ = 0;
    int failed_ = 0;
    double totalSeconds_ = 0;
    double longestSeconds_ = 0;
};

} // namespace flow::station
