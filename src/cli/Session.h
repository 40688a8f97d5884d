#pragma once
// One command against one device: choosing it, connecting through the workflow
// (loader-init included), the run, and the exit status its result comes to.
#include "cli/Candidates.h"
#include "cli/Output.h"
#include "flow/Workflow.h"
#include "hid/CountingDevice.h"
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "loader/FirmwareImage.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <vector>

namespace cli {

struct Options;

struct Environment {
    flow::Workflow::TSleep sleep; // empty: the waits take real time
    std::shared_ptr<hid::platform::Backend> backend; // lists and opens the devices
    // Set when simulated devices answer: flash seconds of the one with this serial number.
    std::function<double(const std::string &serial)> simulatedFlashSeconds;
    loader::SharedRecords records; // flash and verify: the file, when read already
    // flash --all: every device of the vendor as listed before any board was sent
    // loader-init; without it a session takes its own first listing.
    std::optional<std::vector<Candidate>> listedBefore;
};

// What the workflow shows goes to the command's output; the run's choices are the options'.
class CommandView : public flow::WorkflowView {
public:
    CommandView(Output &output, const Options &options) : output_(output), options_(options) {}
    void Log(const QString &line) override { output_.Log(line); }
    void SetProgress(int position) override { output_.SetProgress(position); }
    flow::RunChoices Choices() const override;

private:
    Output &output_;
    const Options &options_;
};

// From the first request of a command to its verification (or its end).
struct Measure {
    std::chrono::steady_clock::time_point start{}, stop{};
    std::int64_t reportsOut = 0, reportsIn = 0;
    double simulatedFlashSeconds = 0;
    bool running = false;
};

class Session {
public:
    // board: the device to use, as listed before; without one the options choose it.
    Session(const Options &options, Output &output, Environment environment,
            std::optional<Candidate> board = std::nullopt);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int Run();

private:
    int list();
    int info();
    int flash();
    int verify();
    int erase();
    int reset();
    int read();
    int run();

    int takeFile();
    int connect();
    int chooseDevice(const std::vector<Candidate> &listed);
    int refuseLoosePort(const std::vector<Candidate> &listed);
    int startBootloader(const std::vector<Candidate> &before);
    void pause(std::chrono::milliseconds ms) const;
    int awaitDescription();
    int forcedWidth();

    // Starts a run and waits for its result; a signal cancels it.
    const flow::RunResult &runOf(void (flow::Workflow::*operation)());
    int statusOf(const flow::RunResult &result);
    int sendReset();

    std::string whyQuiet() const; // the reader's failure after a "did not answer", if any
    bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit);
    void startMeasure();
    void stopMeasure();
    void summary(int status);
    QJsonObject describedJson() const;
    QJsonObject runJson() const;
    void log(const QString &line) { output_.Log(line); }

    const Options &options_;
    Output &output_;
    CommandView view_;
    Environment environment_;
    hid::THidDevices devices_;
    hid::CountingDevice device_;
    flow::Workflow workflow_;

    std::optional<Candidate> board_;
    Candidate chosen_;
    std::optional<flow::RunResult> result_; // of the command's main run
    std::optional<std::string> usbError_;
    std::optional<std::string> readFailure_; // why the reader of the connection ended
    std::int64_t reportsIn_ = 0;
    Measure measure_;
};

} // namespace cli
