// A whole flash as a user starts it: Program on the request state machine, its
// 10 ms timer and the real transport, against the simulated PIC32 (argument 32)
// or PIC24 (16, with phantom bytes) bootloader with its full-speed USB timing
// model; next to the bound that the reports and the flash writes alone need.
#include "FirmwareText.h"
#include "flow/Workflow.h"
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/DeviceTable.h"
#include "loader/HexTestFiles.h"
#include "loader/Session.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"

#include <QCoreApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t FlashBytes = bench::FIRMWARE_BYTES;
using bench::firmwareText;

// The workflow with no window: a timer drives it, the log is kept to be read.
class HeadlessView : public flow::WorkflowView {
public:
    explicit HeadlessView(std::function<void()> tick)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, std::move(tick));
    }
    void Log(const QString &line) override { last = line; }
    void SetTimerEnabled(bool enabled) override { enabled ? timer.start() : timer.stop(); }

    QTimer timer;
    QString last;
};

// Reports out and replies in for one erase, program and checksum run of the loaded image.
std::int64_t reportsOfRun(hid::THidDevice &device, const loader::SharedRecords &records)
{
    const auto session = std::make_unique<loader::Session>();
    session->Image.SetRecords(records);
    loader::BTLoader counter(device, *session);
    std::int64_t reports = 2 + 2; // erase and checksum: one report each way
    counter.Record_Count = 0;
    while (counter.SendCommand(loader::PROGRAM_FLASH, 3, 10))
        reports += loader::FrameReportCount(session->Frames) + 1;
    return reports;
}

void BM_FlashAndVerify(benchmark::State &state)
{
    auto bus = std::make_shared<hid::platform::VirtualHidBus>();
    hid::platform::setBackend(bus);
    sim::SimulatedBus simulated(bus);
    const bool pic24 = state.range(0) == 16;
    sim::FramedOptions options = pic24 ? sim::pic24Bootloader() : sim::pic32Bootloader();
    options.timing.enabled = true;
    simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(options));
    const hextest::TempFile file(firmwareText(options.flashStart, pic24));
    loader::SharedRecords loaded;
    loader::Load_Program(file.path(), loaded);
    loader::Fill_CPU_List();
    loader::Fill_Device_List();

    hid::THidDevices list;
    hid::THidDevice device;
    flow::Workflow *flowPtr = nullptr;
    HeadlessView view([&] { flowPtr->Timer1Timer(); });
    flow::Workflow workflow(list, device, view);
    workflow.SetRecords(loaded);
    flowPtr = &workflow;
    const auto waitFor = [&](const QString &line) {
        while (view.last != line && !view.last.startsWith("Verification failed"))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // blocks: no busy wait
    };
    workflow.ScanUSBDevices();
    waitFor(pic24 ? QStringLiteral("Device ID: 1019 PIC24FJ256GB106")
                  : QStringLiteral("Device ID: 4307 PIC32MX795F512L"));

    for (auto _ : state) {
        workflow.B_ProgramClick();
        waitFor(QStringLiteral("Verification successfull"));
        if (view.last != "Verification successfull")
            state.SkipWithError("verification failed");
    }
    view.timer.stop();
    const auto wire = std::chrono::duration<double>(options.timing.reportInterval).count();
    const auto perByte = std::chrono::duration<double>(options.timing.flashWritePerByte).count();
    const double bound = static_cast<double>(reportsOfRun(device, loaded)) * wire + FlashBytes * perByte;
    state.counters["bound_s"] = bound;
    state.counters["ratio"] = benchmark::Counter(bound, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    hid::platform::setBackend(nullptr);
}
BENCHMARK(BM_FlashAndVerify)->Arg(32)->Arg(16)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
