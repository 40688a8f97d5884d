// Benchmark entry: an application object first, since loads with the window's
// event-loop turn need one; then every benchmark, then the registered ratios.
#include "Ratio.h"

#include <QCoreApplication>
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

// The console report, keeping each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median))
                realTime_[run.run_name.str()] = run.GetAdjustedRealTime(); // the median, when repeated
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        for (const RatioRequest &r : ratioRequests()) {
            const auto num = realTime_.find(r.numerator), den = realTime_.find(r.denominator);
            if (num == realTime_.end() || den == realTime_.end() || den->second <= 0)
                continue;
            std::printf("%s: %.3f (%s / %s)\n", r.label.c_str(), num->second / den->second, r.numerator.c_str(),
                        r.denominator.c_str());
        }
    }

private:
    std::map<std::string, double> realTime_;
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
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
