// picboot-cli flash --all against N simulated PIC32 boards on the virtual bus,
// each with its own full-speed USB timing: 256 KiB erased, programmed and
// verified on every board. With one thread per board, N boards should take
// about the time of one.
#include "FirmwareText.h"
#include "Ratio.h"
#include "cli/Main.h"
#include "sim/FramedBootloader.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

namespace {

void BM_FlashAll(benchmark::State &state)
{
    const hextest::TempFile file(bench::firmwareText(sim::pic32Bootloader().flashStart, false));
    const std::vector<std::string> arguments{"flash",
                                             file.path(),
                                             "--all",
                                             "--simulate",
                                             "pic32",
                                             "--count",
                                             std::to_string(state.range(0)),
                                             "--usb-timing",
                                             "--quiet",
                                             "--no-reset"};
    for (auto _ : state) {
        std::ostringstream out, err;
        if (cli::Main(arguments, out, err, cli::Platform{}) != 0)
            state.SkipWithError(("flash --all failed: " + err.str()).c_str());
    }
    state.counters["boards"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FlashAll)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

[[maybe_unused]] const bool ratios =
    bench::reportRatio("flash --all, 2 boards / 1", "BM_FlashAll/2/iterations:1/real_time",
                       "BM_FlashAll/1/iterations:1/real_time") &&
    bench::reportRatio("flash --all, 4 boards / 1", "BM_FlashAll/4/iterations:1/real_time",
                       "BM_FlashAll/1/iterations:1/real_time") &&
    bench::reportRatio("flash --all, 8 boards / 1", "BM_FlashAll/8/iterations:1/real_time",
                       "BM_FlashAll/1/iterations:1/real_time");

} // namespace
