// Choosing the device, connecting to its bootloader, and waiting on the workflow.
#include "cli/Session.h"

#include "cli/ExitStatus.h"
#include "cli/Options.h"
#include "cli/Signals.h"
#include "flow/BoardIdentity.h"
#include "hid/EUSBException.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>

namespace cli {
namespace {

using namespace std::chrono_literals;

constexpr auto TICK = 10ms;
// The framed query, its fall-back to the 8-bit query, and room for a slow answer.
constexpr auto DESCRIPTION_LIMIT = TICK * (2 * (flow::FALLBACK_TICKS + 1)) + 3s;
// A request is given up when the device stays silent this long; a full erase of a
// large part takes seconds.
constexpr auto SILENCE_LIMIT = TICK * flow::ERASE_REPLY_TICKS + 5s;

// What a scan needs to tell which bootloader an application board became. A scan
// asks in rising device numbers; a number not above the last starts a new scan,
// which lists the vendor's devices afresh, once.
struct BoardLookup {
    flow::ListedDevice board;
    std::vector<flow::ListedDevice> before;
    std::uint16_t lastNumber = 0;
    flow::BootloaderOfBoard found{};

    const flow::BootloaderOfBoard &at(std::uint16_t number, const hid::THidDevices &devices,
                                      std::uint16_t vid, std::uint16_t pid)
    {
        if (number <= lastNumber || lastNumber == 0)
            found = flow::FindBootloaderOf(board, before, AsListed(ListedVendorDevices(devices, vid, pid)));
        lastNumber = number;
        return found;
    }
};

} // namespace

Session::Session(const Options &options, Output &output, Environment environment,
                 std::optional<Candidate> board)
    : options_(options), output_(output), environment_(std::move(environment)),
      devices_(environment_.backend), workflow_(devices_, device_, output_), board_(std::move(board))
{
    if (environment_.sleep)
        workflow_.Sleep = environment_.sleep;
    timer_.setInterval(TICK);
    QObject::connect(&timer_, &QTimer::timeout, [this] { workflow_.tick(); });
    output_.OnTimerEnabled = [this](bool enabled) { enabled ? timer_.start() : timer_.stop(); };
    workflow_.OnRequestEnded = [this](flow::RequestEnd end) {
        if (!ended_)
            ended_ = end;
    };
    workflow_.OnDeviceDescribed = [this] { described_ = true; };
    hid::TFailureEvent logged = device_.OnReadFailed;
    device_.OnReadFailed = [this, logged](QObject *sender, const std::string &reason) {
        readFailure_ = reason;
        if (logged)
            logged(sender, reason);
    };
    device_.ErrorPresenter = [this](const std::string &title, const std::string &message) {
        usbError_ = message;
        output_.Error(title + ": " + message);
    };
}

Session::~Session()
{
    timer_.stop();
    output_.OnTimerEnabled = {};
    device_.Disconnect();
}

std::string Session::whyQuiet() const
{
    return readFailure_ ? " (" + *readFailure_ + ")" : std::string{};
}

bool Session::waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    // Wakes the loop while the workflow's timer is stopped.
    QTimer pulse;
    pulse.start(TICK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        ThrowIfInterrupted();
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int Session::connect()
{
    const std::vector<Candidate> listed = VendorDevices(devices_, options_.vid, options_.pid);
    const std::vector<Candidate> matching = board_ ? SamePath(listed, *board_) : Matching(listed, options_);
    if (board_ && matching.empty()) {
        output_.Error("the device left the bus before it could be connected");
        return ExitStatus::NO_DEVICE;
    }
    if (!board_ && !options_.port.empty())
        if (const int status = refuseLoosePort(listed); status != ExitStatus::SUCCESS)
            return status;
    if (const int status = chooseDevice(matching); status != ExitStatus::SUCCESS)
        return status;
    try {
        if (const int status = startBootloader(environment_.listedBefore.value_or(listed));
            status != ExitStatus::SUCCESS)
            return status;
    } catch (const hid::EUSBException &error) {
        output_.Error(error.what());
        return ExitStatus::DEVICE_LOST;
    }
    return awaitDescription();
}

int Session::chooseDevice(const std::vector<Candidate> &matching)
{
    if (matching.empty()) {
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
    if (ports.size() < 2)
        return ExitStatus::SUCCESS;
    output_.Error("--port " + options_.port + " names several ports; give the whole port:");
    for (const Candidate &c : listed)
        if (std::find(ports.begin(), ports.end(), SlotOf(c)) != ports.end())
            output_.ErrorDetail(ListLine(c));
    return ExitStatus::USAGE;
}

// Lists only the chosen device, and for an application the one bootloader that
// is this board (flow/BoardIdentity.h), so no other board is ever set up.
int Session::startBootloader(const std::vector<Candidate> &before)
{
    workflow_.VendorID = options_.vid;
    workflow_.ProductID = options_.pid;
    const std::string path = chosen_.path;
    const bool bootloader = chosen_.bootloader;
    const auto refusal = std::make_shared<std::optional<std::string>>();
    if (bootloader) {
        workflow_.Listed = [this, path](std::uint16_t number, const std::string &) {
            return devices_.GetDevicePath(number) == path;
        };
    } else {
        BoardLookup lookup{AsListed(chosen_), AsListed(before)};
        if (const auto early = flow::FindBootloaderOf(lookup.board, lookup.before, lookup.before);
            early.outcome == flow::BootloaderOfBoard::Outcome::Refused) {
            output_.Error("refused: " + early.reason);
            return ExitStatus::USAGE;
        }
        workflow_.Listed = [this, path, lookup, refusal](std::uint16_t number, const std::string &) mutable {
            const std::string listed = devices_.GetDevicePath(number);
            const flow::BootloaderOfBoard &found = lookup.at(number, devices_, options_.vid, options_.pid);
            if (found.outcome == flow::BootloaderOfBoard::Outcome::Refused)
                *refusal = found.reason;
            return listed == path ||
                   (found.outcome == flow::BootloaderOfBoard::Outcome::Found && found.path == listed);
        };
    }
    try {
        workflow_.ScanUSBDevices();
    } catch (const hid::EUSBException &) {
        if (!scanPastLeavers())
            throw;
    }
    if (!bootloader) {
        int entry = -1;
        for (std::size_t k = 0; k < workflow_.DevIndex.size(); ++k)
            if (devices_.GetDevicePath(static_cast<std::uint16_t>(workflow_.DevIndex[k])) == path)
                entry = static_cast<int>(k);
        if (entry < 0) {
            output_.Error("the device left the bus before it could be connected");
            return ExitStatus::NO_DEVICE;
        }
        workflow_.C_DevicesSelect(entry);
        try {
            workflow_.connect();
        } catch (const hid::EUSBException &) {
            for (int attempt = 0; attempt < flow::LOADER_INIT_ATTEMPTS && !workflow_.BootloaderFound;
                 ++attempt) {
                if (workflow_.Sleep)
                    workflow_.Sleep(std::chrono::seconds(1));
                scanPastLeavers();
            }
            if (!workflow_.BootloaderFound)
                throw;
        }
        if (!workflow_.BootloaderFound && *refusal) {
            output_.Error("refused: " + **refusal);
            return ExitStatus::USAGE;
        }
        if (!workflow_.BootloaderFound) {
            output_.Error("the application did not restart into its bootloader");
            return ExitStatus::NO_ANSWER;
        }
    }
    if (!workflow_.BootloaderSetUp() || !device_.Connected()) {
        output_.Error("the bootloader could not be connected");
        return usbError_ ? ExitStatus::DEVICE_LOST : ExitStatus::NO_DEVICE;
    }
    connected_ = true;
    return ExitStatus::SUCCESS;
}

// Boards restart while this one is scanned for: one that leaves the bus while a
// scan reads it ends that scan ("Could not open device N"). The next scan no
// longer lists it; false when that one is ended too.
bool Session::scanPastLeavers()
{
    try {
        workflow_.ScanUSBDevices();
        return true;
    } catch (const hid::EUSBException &) {
        return false;
    }
}

int Session::awaitDescription()
{
    if (options_.bits == 8) {
        workflow_.setDataBits(8);
        workflow_.describe();
    }
    const bool answered = waitFor([this] { return described_ || !device_.Connected(); }, DESCRIPTION_LIMIT);
    if (!device_.Connected()) {
        output_.Error("the device was lost before it answered");
        return ExitStatus::DEVICE_LOST;
    }
    if (!answered) {
        output_.Error("the device did not answer the query" + whyQuiet());
        return ExitStatus::NO_ANSWER;
    }
    if (options_.bits == 16 || options_.bits == 32)
        workflow_.setDataBits(options_.bits);
    countReplies();
    return ExitStatus::SUCCESS;
}

// The engine is the device's report handler; every report passes here first.
void Session::countReplies()
{
    hid::THidDataEvent engine = device_.OnHidData;
    device_.OnHidData = [this, engine](QObject *sender, std::uint8_t id, hid::THidData data) {
        ++reportsIn_;
        lastReport_ = std::chrono::steady_clock::now();
        if (engine)
            engine(sender, id, data);
    };
}

bool Session::eightBit() const
{
    return workflow_.BootloaderSetUp() && workflow_.DataBits() == 8;
}

std::optional<flow::RequestEnd> Session::runRequest(const std::function<void()> &start)
{
    ended_.reset();
    lastReport_ = std::chrono::steady_clock::now();
    start();
    if (!ended_ && !workflow_.RequestRunning())
        return device_.Connected() ? flow::RequestEnd::Refused : flow::RequestEnd::Lost;
    const auto silent = [this] { return std::chrono::steady_clock::now() - lastReport_ > SILENCE_LIMIT; };
    waitFor([&] { return ended_ || !device_.Connected() || silent(); }, std::chrono::hours(24));
    if (ended_)
        return ended_;
    return device_.Connected() ? flow::RequestEnd::NoAnswer : flow::RequestEnd::Lost;
}

int Session::statusOf(flow::RequestEnd end)
{
    switch (end) {
    case flow::RequestEnd::Done:
    case flow::RequestEnd::Verified:
        return ExitStatus::SUCCESS;
    case flow::RequestEnd::VerifyFailed:
        output_.Error("verification failed: the device does not hold " + options_.file);
        return ExitStatus::MISMATCH;
    case flow::RequestEnd::NoAnswer:
        output_.Error("the device did not answer in time" + whyQuiet());
        return ExitStatus::NO_ANSWER;
    case flow::RequestEnd::Lost:
        output_.Error("the device was lost" + (usbError_ ? ": " + *usbError_ : std::string{}));
        return ExitStatus::DEVICE_LOST;
    case flow::RequestEnd::Refused:
        if (!workflow_.BootloaderAreaRefused.empty()) {
            output_.Error(workflow_.BootloaderAreaRefused);
            return ExitStatus::USAGE;
        }
        output_.Error(options_.file.empty() ? "the device refused the request"
                                            : "nothing of " + options_.file +
                                                  " lies where this device could take or compare it");
        return ExitStatus::USAGE;
    }
    return ExitStatus::USAGE;
}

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
