// Choosing the device, connecting to its bootloader, and waiting on the workflow.
#include "cli/Session.h"

#include "cli/ExitStatus.h"
#include "cli/Options.h"
#include "cli/Signals.h"
#include "flow/BoardSetUp.h"
#include "flow/EightBitProtocol.h"
#include "flow/FramedProtocol.h"
#include "hid/EUSBException.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <thread>

namespace cli {
namespace {

using namespace std::chrono_literals;

// The framed query, its fall-back to the 8-bit query, and room for a slow answer.
constexpr auto DESCRIPTION_LIMIT = flow::TICK * (2 * (flow::ReplyLimits{}.describe + 1)) + 3s;

} // namespace

// The command line's "no" options are turned round here, because the workflow asks what to do, not
// what to skip. The regions are filled by position: EEPROM data, configuration words, then the
// overlap with the bootloader. Swapping two of them would still compile.
flow::RunChoices CommandView::Choices() const
{
    flow::RunChoices choices;
    choices.eraseFirst = !options_.noErase;
    choices.verifyAfter = !options_.noVerify;
    choices.regions = {!options_.noEeprom, options_.configWords, options_.allowBootloaderArea};
    return choices;
}

// The workflow is built on references to devices_, device_ and view_, so these must stay declared
// before workflow_ in the class. The options and the output are held by reference as well and must
// outlive the session.
Session::Session(const Options &options, Output &output, Environment environment,
                 std::optional<Candidate> board)
    : options_(options), output_(output), view_(output, options), environment_(std::move(environment)),
      devices_(environment_.backend), workflow_(devices_, device_, view_), board_(std::move(board))
{
    if (environment_.sleep)
        workflow_.setSleep(environment_.sleep);
    QObject::connect(&workflow_, &flow::Workflow::reportArrived, &workflow_, [this] { ++reportsIn_; });
    // Keeps a copy of the result, which is what runOf waits for. The context object is the
    // workflow itself, so the connection ends with it.
    QObject::connect(&workflow_, &flow::Workflow::runEnded, &workflow_,
                     [this](const flow::RunResult &result) { result_ = result; });
    workflow_.setLoaderInit(options_.loaderInit);
    // The handler already in place is saved and called after the reason is noted, so setting this
    // one does not silence it.
    hid::TFailureEvent logged = device_.OnReadFailed;
    device_.OnReadFailed = [this, logged](QObject *sender, const std::string &reason) {
        readFailure_ = reason;
        if (logged)
            logged(sender, reason);
    };
    device_.ErrorPresenter = [this](const std::string &title, const std::string &message) {
        // Kept besides being shown: startBootloader and statusOf look at it later to choose or
        // explain their status.
        usbError_ = message;
        output_.Error(title + ": " + message);
    };
}

Session::~Session()
{
    // Done in the destructor's body, while everything the device's callbacks write to still
    // exists. readFailure_ and usbError_ are declared after device_, so they are destroyed before
    // it.
    device_.Disconnect();
}

std::string Session::whyQuiet() const
{
    return readFailure_ ? " (" + *readFailure_ + ")" : std::string{};
}

// Runs the event loop until done() holds, and returns false once the limit has passed. done() is
// tested first, so a condition already met wins over a received signal or an expired limit. A
// signal otherwise leaves through EInterrupted.
bool Session::waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    // Wakes the loop now and then, so that a signal is seen while nothing else happens.
    QTimer pulse;
    // processEvents below blocks until an event comes. Without this timer a silent device would
    // keep the loop from looking at the deadline too, which can therefore be overrun by about one
    // tick.
    pulse.start(flow::TICK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        ThrowIfInterrupted();
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Goes from listing to a described bootloader, stopping at the first step whose status is not
// SUCCESS; that step has already printed its error. A board handed to the constructor is looked up
// again by its path in a fresh listing, and the options' filters are not applied to it.
int Session::connect()
{
    const std::vector<Candidate> listed = VendorDevices(devices_, options_.vid, options_.pid);
    const std::vector<Candidate> matching = board_ ? SamePath(listed, *board_) : Matching(listed, options_);
    if (board_ && matching.empty()) {
        output_.Error("the device left the bus before it could be connected");
        return ExitStatus::NO_DEVICE;
    }
    // Comes before the choice: a loose port could match a single device by chance while still
    // naming ports on two controllers.
    if (!board_ && !options_.port.empty())
        if (const int status = refuseLoosePort(listed); status != ExitStatus::SUCCESS)
            return status;
    if (const int status = chooseDevice(matching); status != ExitStatus::SUCCESS)
        return status;
    // The set-up can throw when the USB connection fails. Caught here, it becomes a status like
    // the other failures.
    try {
        if (const int status = startBootloader(environment_.listedBefore.value_or(listed));
            status != ExitStatus::SUCCESS)
            return status;
    } catch (const hid::EUSBException &error) {
        output_.Error(error.what());
        return ExitStatus::DEVICE_LOST;
    }
    if (const int status = awaitDescription(); status != ExitStatus::SUCCESS)
        return status;
    // Last, because the width can be compared only once the device has described itself.
    return forcedWidth();
}

// Sets chosen_ only when exactly one device is left. The later steps and the time measurement rely
// on it.
int Session::chooseDevice(const std::vector<Candidate> &matching)
{
    if (matching.empty()) {
        // Builds the message from the filters in use, for example "no device 04D8:003C with serial
        // A1 numbered 2 found".
        std::string wanted =
            QString::asprintf("%.4X:%.4X", unsigned{options_.vid}, unsigned{options_.pid}).toStdString();
        if (options_.appPid)
            wanted += QString::asprintf(" or application %.4X:%.4X", unsigned{options_.vid},
                                        unsigned{*options_.appPid})
                          .toStdString();
        if (!options_.serial.empty())
            wanted += " with serial " + options_.serial;
        if (options_.device != 0)
            wanted += " numbered " + std::to_string(options_.device);
        if (!options_.port.empty())
            wanted += " on port " + options_.port;
        output_.Error("no device " + wanted + " found");
        return ExitStatus::NO_DEVICE;
    }
    if (matching.size() > 1) {
        output_.Error("several devices match; choose one with --serial, --device or --port:");
        for (const Candidate &c : matching)
            output_.ErrorDetail(ListLine(c));
        return ExitStatus::USAGE;
    }
    chosen_ = matching.front();
    return ExitStatus::SUCCESS;
}

// A loose --port ("1.3") may name ports on several controllers: never a guess.
int Session::refuseLoosePort(const std::vector<Candidate> &listed)
{
    const std::vector<std::string> ports = SlotsNamed(listed, options_.port);
    // No port at all passes as well: chooseDevice then reports that nothing was found.
    if (ports.size() < 2)
        return ExitStatus::SUCCESS;
    output_.Error("--port " + options_.port + " names several ports; give the whole port:");
    for (const Candidate &c : listed)
        if (std::find(ports.begin(), ports.end(), SlotOf(c)) != ports.end())
            output_.ErrorDetail(ListLine(c));
    return ExitStatus::USAGE;
}

// Lists only the chosen device, and for an application the one bootloader that
// is this board, so no other board is ever set up.
int Session::startBootloader(const std::vector<Candidate> &before)
{
    const flow::BoardSetUp setUp =
        flow::SetUpBoard(workflow_, devices_, AsListed(chosen_), AsListed(before), options_.vid, options_.pid,
                         [this](std::chrono::milliseconds ms) { pause(ms); });
    switch (setUp.status) {
    case flow::BoardSetUp::Status::Ready:
        break;
    case flow::BoardSetUp::Status::Gone:
        output_.Error(setUp.reason);
        return ExitStatus::NO_DEVICE;
    case flow::BoardSetUp::Status::Refused:
        output_.Error("refused: " + setUp.reason);
        return ExitStatus::USAGE;
    case flow::BoardSetUp::Status::NotRestarted:
        output_.Error(setUp.reason);
        return ExitStatus::NO_ANSWER;
    }
    // Ready is not taken as enough: the workflow must have its bootloader and the device must be
    // open. A USB error reported on the way makes it a lost device; without one, none was found.
    if (!workflow_.BootloaderSetUp() || !device_.Connected()) {
        output_.Error("the bootloader could not be connected");
        return usbError_ ? ExitStatus::DEVICE_LOST : ExitStatus::NO_DEVICE;
    }
    return ExitStatus::SUCCESS;
}

void Session::pause(std::chrono::milliseconds ms) const
{
    if (environment_.sleep)
        environment_.sleep(ms);
    else
        std::this_thread::sleep_for(ms);
}

int Session::awaitDescription()
{
    // The wait also ends when the connection drops, so "answered" can be true for a lost device.
    // That is why Connected() is tested before it.
    const bool answered =
        waitFor([this] { return workflow_.Described() || !device_.Connected(); }, DESCRIPTION_LIMIT);
    if (!device_.Connected()) {
        output_.Error("the device was lost before it answered");
        return ExitStatus::DEVICE_LOST;
    }
    if (!answered) {
        output_.Error("the device did not answer the query" + whyQuiet());
        return ExitStatus::NO_ANSWER;
    }
    return ExitStatus::SUCCESS;
}

// A width the device's answer contradicts is refused, never ignored.
int Session::forcedWidth()
{
    // Zero means no width was asked for, and a width equal to the device's own needs no change.
    if (options_.bits == 0 || options_.bits == workflow_.DataBits())
        return ExitStatus::SUCCESS;
    // The workflow decides whether it takes the width. Reading it back shows the outcome: if it
    // differs from the request, the command ends with USAGE before any run.
    workflow_.setDataBits(options_.bits);
    if (workflow_.DataBits() == options_.bits)
        return ExitStatus::SUCCESS;
    const bool framed = workflow_.framed() != nullptr;
    output_.Error("--bits " + std::to_string(options_.bits) + ": the device answered in the " +
                  (framed ? "framed protocol (" + std::to_string(workflow_.DataBits()) + " bits)"
                          : std::string("8-bit protocol")));
    return ExitStatus::USAGE;
}

const flow::RunResult &Session::runOf(void (flow::Workflow::*operation)())
{
    // Cleared before the start, not after: an operation that ends at once delivers its result
    // during the call, and a later reset would lose it.
    result_.reset();
    (workflow_.*operation)();
    try {
        waitFor([this] { return result_.has_value(); }, std::chrono::hours(24 * 365));
    } catch (const EInterrupted &interrupted) {
        // Cancelling may itself end the run and set result_. That result is then returned, and
        // statusOf raises the interruption again for a cancelled one. With no result, the
        // exception goes on from here.
        workflow_.cancel(interrupted.what());
        if (!result_)
            throw;
    }
    if (!result_) { // the workflow refused before a run could start: it said why
        result_.emplace();
        result_->outcome = flow::Outcome::Refused;
        result_->reason = "not started";
    }
    return *result_;
}

// Turns an outcome into an exit status and prints one error line for a failure. A cancelled run
// prints nothing here: it throws, and the message comes from whoever catches it.
int Session::statusOf(const flow::RunResult &result)
{
    switch (result.outcome) {
    case flow::Outcome::Done:
    case flow::Outcome::Verified:
        return ExitStatus::SUCCESS;
    case flow::Outcome::Mismatch:
        output_.Error("verification failed: the device does not hold " + options_.file);
        return ExitStatus::MISMATCH;
    case flow::Outcome::Unconfirmed:
        output_.Error("not verified: " + result.reason);
        return ExitStatus::UNCONFIRMED;
    case flow::Outcome::NoAnswer:
        output_.Error("the device did not answer in time" + whyQuiet());
        return ExitStatus::NO_ANSWER;
    case flow::Outcome::DeviceLost:
        output_.Error("the device was lost" + (usbError_ ? ": " + *usbError_ : std::string{}));
        return ExitStatus::DEVICE_LOST;
    case flow::Outcome::Cancelled:
        throw EInterrupted(InterruptingSignal());
    case flow::Outcome::Refused:
        // Only a refusal gets past the switch; the lines after it pick its wording.
        break;
    }
    // A file refused for where it lies says so in its own words.
    if (result.reason.rfind("File refused", 0) == 0 || result.reason.rfind("the file has", 0) == 0) {
        output_.Error(result.reason);
        return ExitStatus::USAGE;
    }
    output_.Error(options_.file.empty()
                      ? "the device refused the request"
                      : "nothing of " + options_.file + " lies where this device could take or compare it");
    return ExitStatus::USAGE;
}

// Stores each counter's present value negated, so that stopMeasure only has to add the final one:
// 40 reports before and 100 at the end give -40 + 100 = 60. Until then the fields hold no usable
// figures. chosen_ must be set already, as its serial number selects the simulated board.
void Session::startMeasure()
{
    measure_ = {};
    measure_.running = true;
    measure_.start = std::chrono::steady_clock::now();
    measure_.reportsOut = -device_.sent;
    measure_.reportsIn = -reportsIn_;
    if (environment_.simulatedFlashSeconds)
        measure_.simulatedFlashSeconds = -environment_.simulatedFlashSeconds(chosen_.serial);
}

void Session::stopMeasure()
{
    // Makes a second stop harmless: adding the counters again would spoil the differences.
    if (!measure_.running)
        return;
    measure_.running = false;
    measure_.stop = std::chrono::steady_clock::now();
    measure_.reportsOut += device_.sent;
    measure_.reportsIn += reportsIn_;
    if (environment_.simulatedFlashSeconds)
        measure_.simulatedFlashSeconds += environment_.simulatedFlashSeconds(chosen_.serial);
}

} // namespace cli
