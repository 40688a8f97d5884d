// A station's cycle on the virtual bus: a simulated PIC32 with the full-speed
// USB timing of --usb-timing is plugged into a waiting station, until its PASS
// (the board's record); next to it, `picboot-cli flash` of the same file to the
// same kind of board on a bus of its own. extra_s is what the station adds to
// each board's time on the line (aimed at no more than 0.3 s).
#include "FirmwareText.h"
#include "cli/Main.h"
#include "flow/station/Station.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t FileBytes = 16u << 10;

// As sim::Simulation makes a board for --usb-timing: the erase takes its time too.
std::shared_ptr<sim::FramedBootloader> timedBoard()
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.timing.enabled = true;
    options.timing.flashErasePerKiB = std::chrono::milliseconds(5);
    return std::make_shared<sim::FramedBootloader>(options);
}

// Each board in a port of its own: a port the last board left stays taken a while.
hid::platform::VirtualDeviceInfo inPort(int board)
{
    hid::platform::VirtualDeviceInfo info = sim::bootloaderInfo("BENCH" + std::to_string(board));
    info.port = "bench-" + std::to_string(board);
    return info;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A plain flash of the file to a board plugged into a bus of its own: the seconds
// it took, or nothing when it did not verify.
std::optional<double> plainFlash(const std::string &file, int board)
{
    auto bus = std::make_shared<hid::platform::VirtualHidBus>();
    sim::SimulatedBus simulated(bus);
    simulated.plug(inPort(board), timedBoard());
    cli::Platform platform;
    platform.systemBus = [bus] { return bus; };
    std::ostringstream out, err;
    const auto start = Clock::now();
    if (cli::Main({"flash", file, "--quiet"}, out, err, platform) != 0)
        return std::nullopt;
    return secondsSince(start);
}

void BM_StationCycle(benchmark::State &state)
{
    const hextest::TempFile file(bench::firmwareText(sim::pic32Bootloader().flashStart, false, FileBytes));
    auto bus = std::make_shared<hid::platform::VirtualHidBus>();
    sim::SimulatedBus simulated(bus);
    flow::station::StationSettings settings;
    settings.file = file.path();
    flow::station::Station station(settings, bus);
    std::optional<flow::station::Outcome> outcome;
    QObject::connect(&station, &flow::station::Station::boardEnded, &station,
                     [&](const flow::station::BoardRecord &record) { outcome = record.outcome; });
    if (const auto error = station.start()) {
        state.SkipWithError(error->c_str());
        return;
    }

    int board = 0;
    double flashSeconds = 0, extraSeconds = 0;
    for (auto _ : state) {
        const std::optional<double> flash = plainFlash(file.path(), ++board);
        if (!flash) {
            state.SkipWithError("the plain flash did not verify");
            break;
        }
        outcome.reset();
        const auto plugged = Clock::now();
        simulated.plug(inPort(board), timedBoard());
        while (!outcome)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double cycle = secondsSince(plugged);
        if (*outcome != flow::station::Outcome::Verified) {
            state.SkipWithError("the station did not pass the board");
            break;
        }
        state.SetIterationTime(cycle);
        flashSeconds += *flash;
        extraSeconds += cycle - *flash;
    }
    station.stop(true);
    state.counters["flash_s"] = benchmark::Counter(flashSeconds, benchmark::Counter::kAvgIterations);
    state.counters["extra_s"] = benchmark::Counter(extraSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StationCycle)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();

} // namespace
