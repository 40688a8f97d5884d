// Loading a large firmware file: the loader alone, the loader with the window's
// event-loop turn after every line (as the Load File button runs it), one load
// in a fresh process (as a user meets it), and srec_cat converting the same
// file to binary as an independent yardstick.
#include "hid/platform/virtual/VirtualHidBus.h"
#include "Ratio.h"

#include "app/OpenDialog.h"
#include "app/TForm1.h"
#include "flow/Workflow.h"
#include "loader/ExternalTool.h"
#include "loader/FirmwareImage.h"
#include "loader/HexRange.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t ImageBytes = 0x180000; // 1.5 MiB
constexpr std::uint32_t RecordBytes = 16;

std::string hexByte(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

std::string recordLine(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t> &data)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::string line = ":";
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        sum += b;
        line += hexByte(b);
    }
    return line + hexByte(0x100 - (sum & 0xFF)) + "\n";
}

// A file of about 4 MiB of text: 16-byte records over 24 segments of 64 KiB,
// pseudo-random data. Written once per run, removed at exit.
class LargeHexFile {
public:
    LargeHexFile()
    {
        path_ = (std::filesystem::temp_directory_path() /
                 ("picboot-bench-" + std::to_string(::getpid()) + ".hex"))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        std::uint32_t state = 0x2545F491;
        std::vector<std::uint8_t> data(RecordBytes);
        for (std::uint32_t address = 0; address < ImageBytes; address += RecordBytes) {
            if (address % 0x10000 == 0)
                out << recordLine(
                    0x04, 0,
                    {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)});
            for (std::uint8_t &b : data) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                b = static_cast<std::uint8_t>(state);
            }
            out << recordLine(0x00, static_cast<std::uint16_t>(address), data);
        }
        out << ":00000001FF\n";
        size_ = static_cast<std::int64_t>(out.tellp());
    }
    ~LargeHexFile() { std::remove(path_.c_str()); }
    LargeHexFile(const LargeHexFile &) = delete;
    LargeHexFile &operator=(const LargeHexFile &) = delete;

    const std::string &path() const { return path_; }
    std::int64_t size() const { return size_; }

private:
    std::string path_;
    std::int64_t size_ = 0;
};

const LargeHexFile &largeHexFile()
{
    static const LargeHexFile file;
    return file;
}

void loadLargeFile(benchmark::State &state, const loader::LineHook &eachLine)
{
    const LargeHexFile &file = largeHexFile();
    const auto image = std::make_unique<loader::FirmwareImage>();
    loader::DataRange range;
    for (auto _ : state) {
        loader::SharedRecords loaded;
        if (!loader::Load_Program(file.path(), loaded, eachLine)) {
            state.SkipWithError("cannot open the generated file");
            return;
        }
        image->SetRecords(std::move(loaded));
        // A run measures the file against its device's window as it starts.
        range = loader::ComputeRange(image->HEX_DATA(), 0, static_cast<std::int32_t>(ImageBytes));
    }
    if (range.max != ImageBytes)
        state.SkipWithError("the loaded range is wrong");
    state.SetBytesProcessed(state.iterations() * file.size());
    state.counters["records"] = image->HEX_SIZE();
}

void BM_LoadProgram(benchmark::State &state)
{
    loadLargeFile(state, {});
}
BENCHMARK(BM_LoadProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadProgramWithEventLoopTurn(benchmark::State &state)
{
    loadLargeFile(state, [] { QCoreApplication::processEvents(); });
}
BENCHMARK(BM_LoadProgramWithEventLoopTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dialog answers at once with the benchmark's file.
class ChosenFile : public app::OpenDialog {
public:
    explicit ChosenFile(QString path) : OpenDialog(nullptr), path_(std::move(path)) {}
    bool Execute() override
    {
        FileName = path_;
        return true;
    }

private:
    QString path_;
};

// "Load File" in the shown main window: dialog, load with the window's event loop
// serviced after every line, caption and log.
void BM_LoadFileInWindow(benchmark::State &state)
{
    const LargeHexFile &file = largeHexFile();
    app::TForm1 form(std::make_shared<hid::platform::VirtualHidBus>());
    form.setOpenDialog(std::make_unique<ChosenFile>(QString::fromStdString(file.path())));
    form.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        form.Flow->setRecords(nullptr);
        form.B_LoadClick();
        if (form.Flow->Records()->HEX_DATA.empty()) {
            state.SkipWithError("the window did not load the file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(file.path())));
}
BENCHMARK(BM_LoadFileInWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a program and adds its CPU time (user and system) to cpuSeconds.
// False when it could not be started or did not succeed.
bool run(const std::vector<std::string> &args, double &cpuSeconds)
{
    rusage usage{};
    if (hextest::runTool(args, &usage) != 0)
        return false;
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return true;
}

// A user loads a file once, in a fresh process: program start, the load with
// its store growing from nothing, and exit, paired with srec_cat, which pays
// the same. The work happens in a child process: real time, and the child's
// CPU time as a counter.
void BM_LoadProgramColdProcess(benchmark::State &state)
{
    const LargeHexFile &file = largeHexFile();
    double cpuSeconds = 0;
    for (auto _ : state) {
        if (!run({PICBOOT_LOAD_HEX_ONCE, file.path(), std::to_string(ImageBytes)}, cpuSeconds)) {
            state.SkipWithError("load_hex_once did not load the generated file");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.size());
    state.counters["child_cpu_s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadProgramColdProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatToBinary(benchmark::State &state)
{
    const LargeHexFile &file = largeHexFile();
    const std::string out = file.path() + ".bin";
    double cpuSeconds = 0;
    for (auto _ : state) {
        if (!run({"srec_cat", file.path(), "-intel", "-o", out, "-binary"}, cpuSeconds)) {
            state.SkipWithError("srec_cat (srecord) is not installed or failed");
            break;
        }
    }
    std::remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * file.size());
    state.counters["child_cpu_s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SrecCatToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool Ratios =
    bench::reportRatio("loader / srec_cat", "BM_LoadProgram/real_time", "BM_SrecCatToBinary/real_time") &&
    bench::reportRatio("one load in a fresh process / srec_cat", "BM_LoadProgramColdProcess/real_time",
                       "BM_SrecCatToBinary/real_time") &&
    bench::reportRatio("event-loop load / srec_cat", "BM_LoadProgramWithEventLoopTurn/real_time",
                       "BM_SrecCatToBinary/real_time");

} // namespace
