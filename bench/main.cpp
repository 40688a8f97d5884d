// Benchmark entry: an application object first, since loads with the window's
// event-loop turn and the window itself need one; then every benchmark, then the registered ratios.
#include "Ratio.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace bench {
namespace {

struct RatioRequest {
    std::string label, numerator, denominator;
};

std::vector<RatioRequest> &ratioRequests()
{
    static std::vector<RatioRequest> requests;
    return requests;
}

// Seconds per iteration. Benchmarks whose work runs in a child process report
// that process's CPU time in the counter "child_cpu_s".
struct Times {
    double real = 0;
    double cpu = 0;
};

// The console report, keeping each benchmark's times for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median))
                times_[run.run_name.str()] = timesOf(run); // the median, when repeated
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        for (const RatioRequest &r : ratioRequests()) {
            const auto num = times_.find(r.numerator), den = times_.find(r.denominator);
            if (num == times_.end() || den == times_.end() || den->second.real <= 0 || den->second.cpu <= 0)
                continue;
            std::printf("%s: %.3f real time, %.3f CPU time (%s / %s)\n", r.label.c_str(),
                        num->second.real / den->second.real, num->second.cpu / den->second.cpu, r.numerator.c_str(),
                        r.denominator.c_str());
        }
    }

private:
    static Times timesOf(const Run &run)
    {
        const double perSecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
        const auto child = run.counters.find("child_cpu_s");
        return {run.GetAdjustedRealTime() / perSecond,
                child != run.counters.end() ? child->second.value : run.GetAdjustedCPUTime() / perSecond};
    }

    std::map<std::string, Times> times_;
};

} // namespace

bool reportRatio(const std::string &label, const std::string &numerator, const std::string &denominator)
{
    ratioRequests().push_back({label, numerator, denominator});
    return true;
}

} // namespace bench

int main(int argc, char **argv)
{
    // The window benchmark needs a display; without one it draws offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
