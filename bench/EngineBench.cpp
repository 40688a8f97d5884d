// The engine's hot paths on a 2 MiB image: the image checksum, frame encoding and
// decoding, the cost of one program frame up to the transport, and whole
// programming runs against the simulated bootloader, with and without the
// full-speed USB timing model (whose sum of report and flash times is the
// transport's bound).
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "loader/BTLoader.h"
#include "loader/HexRange.h"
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

// The bodies the program command builds for the whole image, built once.
std::vector<Bytes> programBodies(const std::vector<loader::TDatarecord> &records)
{
    std::vector<Bytes> bodies;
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
    const std::vector<loader::TDatarecord> records = imageRecords(ImageBytes);
    const loader::DataRange range = loader::ComputeRange(records, FlashStart, FlashSize);
    const auto bits = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            loader::ProgCrc(records, range.min, range.max, bits, FlashStart, std::int64_t{FlashStart} + FlashSize));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ImageBytes);
}
BENCHMARK(BM_ProgCrc)->Arg(32)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_FrameEncode(benchmark::State &state)
{
    loader::FrameBuffers frames;
    const std::vector<Bytes> bodies = programBodies(imageRecords(ImageBytes));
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
    loader::FrameBuffers f;
    std::vector<loader::ReportBlock> reports;
    const std::vector<Bytes> bodies = programBodies(imageRecords(ImageBytes));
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
    explicit ConnectedEngine(std::shared_ptr<hid::platform::Backend> backend)
        : list(std::move(backend)), engine(device)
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
    const std::vector<loader::TDatarecord> records = imageRecords(ImageBytes);
    BusBackend backend;
    const auto sink = std::make_shared<Sink>();
    backend.bus->plug({}, sink);
    ConnectedEngine connected(backend.bus);
    loader::BTLoader &engine = connected.engine;
    std::size_t next = 0;
    for (auto _ : state) {
        loader::ProgramFrame frame = engine.Prog(records, next);
        if (!frame.sent)
            frame = engine.Prog(records, 0);
        next = frame.next;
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
    const std::vector<loader::TDatarecord> records = imageRecords(RunBytes);
    const loader::DataRange range = loader::ComputeRange(records, FlashStart, FlashSize);
    BusBackend backend;
    sim::SimulatedBus simulated(backend.bus);
    sim::FramedOptions options = sim::pic32Bootloader();
    options.flashStart = FlashStart;
    options.flashSize = 0x80000;
    options.timing.enabled = state.range(0) != 0;
    simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(options));
    ConnectedEngine connected(backend.bus);
    loader::BTLoader &engine = connected.engine;
    engine.DataBits = 32;
    engine.Pause = {};
    std::vector<std::uint8_t> frame;
    std::int64_t reportsOut = 0;
    for (const Bytes &body : programBodies(records))
        reportsOut += static_cast<std::int64_t>((loader::EncodedFrameLength(body) + 63) / 64);
    connected.device.OnHidData = [&](QObject *, std::uint8_t, hid::THidData data) {
        if (loader::Reply reply = engine.HidData(data); !reply.frame.empty())
            frame = std::move(reply.frame);
    };
    const auto awaitReply = [&frame] {
        while (frame.empty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        std::vector<std::uint8_t> got;
        got.swap(frame);
        return got;
    };
    const std::uint16_t crc =
        loader::ProgCrc(records, range.min, range.max, 32, FlashStart, std::int64_t{FlashStart} + FlashSize);

    std::int64_t frames = 0;
    for (auto _ : state) {
        engine.EraseDevice();
        awaitReply();
        frames = 0;
        for (loader::ProgramFrame f = engine.Prog(records, 0); f.sent; f = engine.Prog(records, f.next)) {
            ++frames;
            awaitReply();
        }
        engine.Verify(range.min, range.max);
        const std::vector<std::uint8_t> reply = awaitReply();
        if (reply.size() < 3 || reply[1] + 256 * reply[2] != crc)
            state.SkipWithError("verification failed");
    }
    // What the bus and the flash need at least: every report a millisecond, 5 us per flash byte.
    const double bound = static_cast<double>(reportsOut + frames) * 1e-3 + RunBytes * 5e-6;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["transport_bound_s"] = bound;
}
BENCHMARK(BM_ProgramRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
