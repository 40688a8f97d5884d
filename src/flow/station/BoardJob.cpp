/*
 * Takes one board through set-up, description, layout check, programming and the optional start of
 * its application, and turns whatever happens into a single result with an exit status. The job
 * builds its own device, view and Workflow on the calling thread and turns that thread's event
 * loop while it waits, so the workflow's signals and timers arrive there. The only state shared
 * with other threads is the cancel reason, kept under a mutex and polled by the waits. Each early
 * exit goes through endWith, which also logs the reason.
 */
#include "flow/station/BoardJob.h"

#include "flow/BoardSetUp.h"
#include "flow/EightBitProtocol.h"
#include "flow/ExitStatus.h"
#include "flow/FramedProtocol.h"
#include "hid/EUSBException.h"
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"

#include <QCoreApplication>
#include <QTimer>

#include <thread>

namespace flow::station {
namespace {

using namespace std::chrono_literals;

// The framed query, its fall-back to the 8-bit query, and room for a slow answer.
constexpr auto DESCRIPTION_LIMIT = TICK * (2 * (ReplyLimits{}.describe + 1)) + 3s;

// Turns the loop of the job's thread until `done`, or `limit` has passed.
bool turnUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QTimer pulse; // a cancel from another thread comes without an event of this thread
    pulse.start(TICK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so something that is already done succeeds even
    // when the limit has passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

// Passes the workflow's lines and progress on to the job's callbacks. It keeps references to both,
// so it must not outlive the run() call that received them; the choices are its own.
class BoardJob::View : public WorkflowView {
public:
    View(const Line &line, const Progress &progress, RunChoices choices)
        : line_(line), progress_(progress), choices_(std::move(choices))
    {
    }
    void Log(const QString &line) override { line_(line); }
    void SetProgress(int position) override { progress_(position); }
    RunChoices Choices() const override { return choices_; }

private:
    const Line &line_;
    const Progress &progress_;
    RunChoices choices_;
};

void BoardJob::cancel(const std::string &reason)
{
    std::lock_guard lock(mutex_);
    // The first reason stays. It is never cleared, so a cancel that comes before run() still ends
    // the job at its first check.
    if (!cancel_)
        cancel_ = reason;
}

std::optional<std::string> BoardJob::cancelled() const
{
    std::lock_guard lock(mutex_);
    return cancel_;
}

BoardJobResult BoardJob::run(const Line &line, const Progress &progress)
{
    View view(line, progress, input_.choices);
    hid::THidDevices devices(input_.backend);
    hid::THidDevice device;
    std::optional<std::string> usbError;
    device.ErrorPresenter = [&](const std::string &title, const std::string &message) {
        usbError = message;
        line(QString::fromStdString(title + ": " + message));
    };
    // Declared after the view and the devices so that it is destroyed before them: its destructor
    // still empties their handlers.
    Workflow workflow(devices, device, view);
    if (input_.sleep)
        workflow.setSleep(input_.sleep);
    workflow.setLoaderInit(input_.loaderInit);
    workflow.setRecords(input_.records);
    std::optional<RunResult> ended;
    QObject::connect(&workflow, &Workflow::runEnded, &workflow, [&](const RunResult &r) { ended = r; });

    BoardJobResult result;
    result.run.kind = RunKind::Program;
    const auto endWith = [&](Outcome outcome, const std::string &reason, int status) {
        result.run.outcome = outcome;
        result.run.reason = reason;
        result.exitStatus = status;
        line(QString::fromStdString(reason));
        return result;
    };
    // Gives the set-up the same wait as the workflow, with real time when the input has none.
    const auto pause = [this](std::chrono::milliseconds ms) {
        if (input_.sleep)
            input_.sleep(ms);
        else
            std::this_thread::sleep_for(ms);
    };
    try {
        const BoardSetUp setUp =
            SetUpBoard(workflow, devices, input_.board, input_.before, input_.vid, input_.pid, pause);
        if (setUp.status == BoardSetUp::Status::Gone)
            return endWith(Outcome::DeviceLost, setUp.reason, NO_DEVICE);
        if (setUp.status == BoardSetUp::Status::Refused)
            return endWith(Outcome::Refused, "refused: " + setUp.reason, USAGE);
        if (setUp.status == BoardSetUp::Status::NotRestarted)
            return endWith(Outcome::NoAnswer, setUp.reason, NO_ANSWER);
        // A set-up without complaint can still leave no open connection. An error reported by the
        // USB layer makes it a lost device, otherwise none was there.
        if (!workflow.BootloaderSetUp() || !device.Connected())
            return endWith(Outcome::DeviceLost, "the bootloader could not be connected", usbError ? DEVICE_LOST : NO_DEVICE);

        // An unplug or a cancel ends the wait early, so the return value says too little and the
        // checks below find out which it was. The limit covers two query periods: were describe 50
        // and a tick 10 ms, 102 ticks plus 3 s give 4.02 s.
        turnUntil([&] { return workflow.Described() || !device.Connected() || cancelled(); }, DESCRIPTION_LIMIT);
        if (const auto reason = cancelled())
            return endWith(Outcome::Cancelled, *reason, 130);
        if (!device.Connected())
            return endWith(Outcome::DeviceLost, "the device was lost before it answered", DEVICE_LOST);
        if (!workflow.Described())
            return endWith(Outcome::NoAnswer, "the device did not answer the query", NO_ANSWER);
        // The two pointers have different types, so both are cast to the common base. The
        // description has succeeded here, so one of them is set.
        const Protocol *protocol = workflow.framed() ? static_cast<const Protocol *>(workflow.framed())
                                                     : static_cast<const Protocol *>(workflow.eightBit());
        if (const FramedProtocol *framed = workflow.framed(); framed && framed->description().deviceId >= 0) {
            result.deviceId = static_cast<std::uint32_t>(framed->description().deviceId);
            result.part = framed->description().part;
        }
        // This has to come before program(), which may erase the board; a refusal here leaves its
        // memory as it was.
        if (input_.checkLayout)
            if (const auto problem = input_.checkLayout(protocol->layout())) {
                result.layoutRefused = true;
                return endWith(Outcome::Refused, *problem, USAGE);
            }

        workflow.program();
        bool cancelSent = false;
        turnUntil(
            [&] {
                // cancel() on another thread only stores the reason; the workflow itself is told
                // here, on its own thread and only once. The wait then goes on until the run
                // reports its end.
                if (const auto reason = cancelled(); reason && !cancelSent) {
                    cancelSent = true;
                    workflow.cancel(*reason);
                }
                return ended.has_value();
            },
            std::chrono::hours(24));
    } catch (const hid::EUSBException &error) {
        return endWith(Outcome::DeviceLost, error.what(), DEVICE_LOST);
    }
    result.run = *ended;
    result.exitStatus = ExitStatusOf(result.run);
    // The result was copied first because the reset is a run too, and its end would overwrite
    // `ended`. The board's result therefore stays that of the programming.
    if (result.run.outcome == Outcome::Verified && input_.reset) {
        workflow.reset();
        line(QStringLiteral("Application started"));
    }
    return result;
}

} // namespace flow::station
