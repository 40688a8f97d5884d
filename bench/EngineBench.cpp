// The engine's hot paths on a 2 MiB image: the image checksum, frame encoding and
// decoding, the cost of one program frame up to the transport, and whole
// programming runs against the simulated bootloader, with and without the
// full-speed USB timing model (whose sum of report and flash times is the
// transport's bound).
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "loader/BTLoader.h"
#include "loader/Session.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"
#include "support/HexRecords.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t ImageBytes = 2u << 20;
constexpr std::uint32_t RecordBytes = 32;
constexpr std::int32_t FlashStart = 0x1D000000;
constexpr std::int32_t FlashSize = 4 << 20;

constexpr auto record = testsupport::storedRecord;

// Pseudo-random data from FlashStart on, an extended-address record per 64 KiB.
std::vector<loader::TDatarecord> imageRecords(std::uint32_t bytes)
{
    std::vector<loader::TDatarecord> records;
    std::uint32_t state = 0x2545F491;
    Bytes data(RecordBytes);
    for (std::uint32_t offset = 0; offset < bytes; offset += RecordBytes) {
        const std::uint32_t address = static_cast<std::uint32_t>(FlashStart) + offset;
        if (address % 0x10000 == 0)
            records.push_back(
                record(0x04, 0,
                       {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)}));
        for (std::uint8_t &b : data) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<std::uint8_t>(state);
        }
        records.push_back(record(0x00, static_cast<std::uint16_t>(address), data));
    }
    records.push_back(record(0x01, 0, {}));
    return records;
}

// A session holding an image of the given size in the window of a PIC32.
std::unique_ptr<loader::Session> sessionWithImage(std::uint32_t bytes)
{
    auto records = std::make_shared<loader::HexRecords>();
    records->HEX_DATA = imageRecords(bytes);
    auto session = std::make_unique<loader::Session>();
    session->Image.FLASHSTART = FlashStart;
    session->Image.FLASHSIZE = FlashSize;
    session->Image.SetRecords(std::move(records));
    return session;
}

// The bodies the program command builds for the whole image, built once.
std::vector<Bytes> programBodies(const loader::Session &session)
{
    std::vector<Bytes> bodies;
    const auto &records = session.Image.HEX_DATA();
    for (std::size_t i = 0; i < records.size(); i += 10) {
        Bytes body{0x03};
        for (std::size_t j = i; j < std::min(records.size(), i + 10); ++j)
            body.insert(body.end(), records[j].Data.begin(), records[j].Data.begin() + records[j].Length + 5);
        bodies.push_back(std::move(body));
    }
    return bodies;
}

void BM_ProgCrc(benchmark::State &state)
{
    const auto session = sessionWithImage(ImageBytes);
    hid::THidDevice device;
    loader::BTLoader engine(device, *session);
    engine.DataBits = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.ProgCrc());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ImageBytes);
}
BENCHMARK(BM_ProgCrc)->Arg(32)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_FrameEncode(benchmark::State &state)
{
    const auto session = sessionWithImage(ImageBytes);
    loader::FrameBuffers &frames = session->Frames;
    const std::vector<Bytes> bodies = programBodies(*session);
    std::int64_t bytes = 0;
    for (const Bytes &body : bodies)
        bytes += static_cast<std::int64_t>(body.size());
    for (auto _ : state) {
        for (const Bytes &body : bodies) {
            loader::EncodeFrame(frames, body);
            benchmark::DoNotOptimize(frames.TXPACKET.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_FrameEncode)->Unit(benchmark::kMillisecond);

// The program frames of the image, cut into reports, through the host's decoder.
// Its escape state ends with each report, as the protocol has it, so a frame whose
// DLE falls on a report's last byte is not taken; replies fit one report and never
// meet this. The counter says how many frames were taken.
void BM_FrameDecode(benchmark::State &state)
{
    const auto session = sessionWithImage(ImageBytes);
    loader::FrameBuffers &f = session->Frames;
    std::vector<loader::ReportBlock> reports;
    const std::vector<Bytes> bodies = programBodies(*session);
    for (const Bytes &body : bodies) {
        loader::EncodeFrame(f, body);
        loader::SendFrameReports(f, [&](const loader::ReportBlock &report) { reports.push_back(report); });
    }
    std::int64_t frames = 0;
    for (auto _ : state) {
        f.reset();
        for (const loader::ReportBlock &report : reports) {
            loader::BuildRxFrame(f, report.data(), static_cast<std::int32_t>(report.size()));
            if (f.RXFRAMEVALID) {
                f.RXFRAMEVALID = false;
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reports.size() * 64));
    state.counters["frames_taken"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["frames_sent"] = static_cast<double>(bodies.size());
}
BENCHMARK(BM_FrameDecode)->Unit(benchmark::kMillisecond);

// A virtual bus of a benchmark's own.
struct BusBackend {
    std::shared_ptr<hid::platform::VirtualHidBus> bus = std::make_shared<hid::platform::VirtualHidBus>();
};

// An engine on the first device of the bus, connected as the window would connect it.
struct ConnectedEngine {
    ConnectedEngine(loader::Session &session, std::shared_ptr<hid::platform::Backend> backend)
        : list(std::move(backend)), engine(device, session)
    {
        list.CheckHidDevices();
        device.SetHidDevices(&list);
        device.Connect(1);
    }
    hid::THidDevices list;
    hid::THidDevice device;
    loader::BTLoader engine;
};

// The device swallows every report: the cost is the engine's and the transport's write path.
class Sink : public hid::platform::VirtualDeviceHandler {
public:
    void outputReport(hid::platform::VirtualHidDevice &, std::span<const std::uint8_t>) override
    {
        ++reports;
    }
    std::int64_t reports = 0;
};

void BM_EngineProgFrame(benchmark::State &state)
{
    const auto session = sessionWithImage(ImageBytes);
    BusBackend backend;
    const auto sink = std::make_shared<Sink>();
    backend.bus->plug({}, sink);
    ConnectedEngine connected(*session, backend.bus);
    loader::BTLoader &engine = connected.engine;
    for (auto _ : state) {
        if (!engine.Prog(0, 0)) {
            engine.Record_Count = 0;
            engine.Prog(0, 0);
        }
    }
    state.counters["reports_per_frame"] =
        benchmark::Counter(static_cast<double>(sink->reports) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EngineProgFrame)->Unit(benchmark::kMicrosecond);

// Erase, program and verify a 64 KiB image, waiting for every reply as the
// request state machine does. Argument 1: the device follows the USB timing model.
void BM_ProgramRun(benchmark::State &state)
{
    constexpr std::uint32_t RunBytes = 64u << 10;
    const auto session = sessionWithImage(RunBytes);
    loader::FrameBuffers &f = session->Frames;
    BusBackend backend;
    sim::SimulatedBus simulated(backend.bus);
    sim::FramedOptions options = sim::pic32Bootloader();
    options.flashStart = FlashStart;
    options.flashSize = 0x80000;
    options.timing.enabled = state.range(0) != 0;
    simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(options));
    ConnectedEngine connected(*session, backend.bus);
    loader::BTLoader &engine = connected.engine;
    engine.DataBits = 32;
    engine.Pause = {};
    const auto awaitReply = [&f] {
        while (!f.RXFRAMEVALID)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        f.RXFRAMEVALID = false;
    };

    std::int64_t frames = 0, reportsOut = 0;
    for (auto _ : state) {
        engine.EraseDevice();
        awaitReply();
        engine.Record_Count = 0;
        frames = reportsOut = 0;
        while (engine.Prog(0, 0)) {
            reportsOut += loader::FrameReportCount(f);
            ++frames;
            awaitReply();
        }
        engine.Verify();
        awaitReply();
        if (f.RXDATA[1] + 256 * f.RXDATA[2] != engine.ProgCrc())
            state.SkipWithError("verification failed");
    }
    // What the bus and the flash need at least: every report a millisecond, 5 us per flash byte.
    const double bound = static_cast<double>(reportsOut + frames) * 1e-3 + RunBytes * 5e-6;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["transport_bound_s"] = bound;
}
BENCHMARK(BM_ProgramRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
