// A whole flash as a user starts it: Program on the workflow and the real
// transport, against the simulated PIC32 (argument 32) or PIC24 (16, with phantom
// bytes) bootloader with its full-speed USB timing model; next to the bound that
// the reports and the flash writes alone need.
#include "FirmwareText.h"
#include "flow/Workflow.h"
#include "hid/CountingDevice.h"
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/HexTestFiles.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"

#include <QCoreApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t FlashBytes = bench::FIRMWARE_BYTES;
using bench::firmwareText;

// The workflow with no window: the log is kept to be read.
class HeadlessView : public flow::WorkflowView {
public:
    void Log(const QString &line) override { last = line; }
    void SelectBits(int selected) override { bits = selected; }
    flow::RunChoices Choices() const override { return choices; }

    QString last;
    int bits = 0;
    flow::RunChoices choices;
};

// A simulated bootloader alone on a fresh virtual bus, and a workflow without a
// window that has the file loaded.
struct HeadlessRig {
    HeadlessRig(std::shared_ptr<sim::SimDevice> bootloader, const std::string &hexText)
        : bus(std::make_shared<hid::platform::VirtualHidBus>()), simulated(bus), file(hexText), list(bus),
          workflow(list, device, view)
    {
        simulated.plug(sim::bootloaderInfo(), std::move(bootloader));
        loader::Load_Program(file.path(), loaded);
        QObject::connect(&workflow, &flow::Workflow::reportArrived, &workflow, [this] { ++received; });
        workflow.setRecords(loaded);
        workflow.scan();
    }

    std::int64_t reports() const { return device.sent + received; }

    // Blocks between events: no busy wait.
    void waitUntil(const std::function<bool()> &done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    void waitForLine(const QString &line, const QString &failurePrefix)
    {
        waitUntil([&] { return view.last == line || view.last.startsWith(failurePrefix); });
    }

    std::shared_ptr<hid::platform::VirtualHidBus> bus;
    sim::SimulatedBus simulated;
    hextest::TempFile file;
    loader::SharedRecords loaded;
    hid::THidDevices list;
    hid::CountingDevice device;
    HeadlessView view;
    flow::Workflow workflow;
    std::int64_t received = 0;
};

void setBound(benchmark::State &state, double bound)
{
    state.counters["bound_s"] = bound;
    state.counters["ratio"] = benchmark::Counter(bound, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BM_FlashAndVerify(benchmark::State &state)
{
    const bool pic24 = state.range(0) == 16;
    sim::FramedOptions options = pic24 ? sim::pic24Bootloader() : sim::pic32Bootloader();
    options.timing.enabled = true;
    HeadlessRig rig(std::make_shared<sim::FramedBootloader>(options),
                    firmwareText(options.flashStart, pic24));
    rig.waitForLine(pic24 ? QStringLiteral("Device ID: 1019 PIC24FJ256GB106")
                          : QStringLiteral("Device ID: 4307 PIC32MX795F512L"),
                    QStringLiteral("Verification failed"));

    std::int64_t reports = 0;
    for (auto _ : state) {
        const std::int64_t before = rig.reports();
        rig.workflow.program();
        rig.waitForLine(QStringLiteral("Verification successfull"), QStringLiteral("Verification failed"));
        if (rig.view.last != "Verification successfull")
            state.SkipWithError("verification failed");
        reports = rig.reports() - before;
    }
    const auto wire = std::chrono::duration<double>(options.timing.reportInterval).count();
    const auto perByte = std::chrono::duration<double>(options.timing.flashWritePerByte).count();
    setBound(state, static_cast<double>(reports) * wire + FlashBytes * perByte);
}
BENCHMARK(BM_FlashAndVerify)->Arg(32)->Arg(16)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Every block of the simulated PIC18's application window holds data.
std::string eightBitFirmware(const sim::MemoryRegion &window)
{
    std::string text;
    std::vector<std::uint8_t> data(16);
    for (std::uint32_t a = window.start; a < window.start + window.length; a += 16) {
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>((a + i) * 7 + 1);
        text += hextest::record(0x00, static_cast<std::uint16_t>(a), data);
    }
    return text + hextest::endOfFile;
}

// Program on an 8-bit bootloader, from the click to "Programming Done": erase,
// the query that confirms it, then one unacknowledged block after another with
// the pause the device needs between them. The bound is that pause per block.
void BM_ProgramEightBit(benchmark::State &state)
{
    sim::EightBitOptions options = sim::pic18Bootloader();
    options.timing.enabled = true;
    HeadlessRig rig(std::make_shared<sim::EightBitBootloader>(options),
                    eightBitFirmware(options.programMemory));
    // The framed query goes unanswered, the 8-bit one is; Program waits for its answer.
    rig.waitUntil([&] { return rig.view.bits == 8 && rig.workflow.Described(); });
    rig.view.choices.verifyAfter = false; // the read-back that follows is not programming

    for (auto _ : state) {
        rig.workflow.program();
        rig.waitUntil([&] {
            const QString &last = rig.view.last;
            return last == "Programming Done" || last.startsWith("Programming stopped") ||
                   last.startsWith("Device did not answer");
        });
        if (rig.view.last != "Programming Done")
            state.SkipWithError(rig.view.last.toStdString().c_str());
    }
    setBound(state, options.programMemory.length / 32.0 * 0.010);
}
BENCHMARK(BM_ProgramEightBit)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
