#include "cli/FlashAll.h"

#include "cli/BoardConsole.h"
#include "cli/ExitStatus.h"
#include "cli/FirmwareFile.h"
#include "cli/Options.h"
#include "cli/Summary.h"
#include "hid/THidDevices.h"

#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace cli {
namespace {

// Every device of the vendor, listed once before any board is sent loader-init:
// each session tells its board's bootloader from the others' against this one
// listing, so no bootloader is taken by two sessions.
std::vector<Candidate> attachedDevices(const Options &options, const Environment &environment)
{
    hid::THidDevices devices(environment.backend);
    return VendorDevices(devices, options.vid, options.pid);
}

// The first of its serial number, its slot and its path that no other board shares.
std::string labelOf(const Candidate &board, const std::vector<Candidate> &boards)
{
    const auto alone = [&](const std::string &label, auto of) {
        return !label.empty() && std::count_if(boards.begin(), boards.end(), [&](const Candidate &other) {
                                     return of(other) == label;
                                 }) == 1;
    };
    if (alone(board.serial, [](const Candidate &c) { return c.serial; }))
        return board.serial;
    if (alone(SlotOf(board), [](const Candidate &c) { return SlotOf(c); }))
        return SlotOf(board);
    return board.path;
}

// Runs one session per board, each on its own thread, and waits for them all.
std::vector<int> flashEach(const Options &options, BoardConsole &console,
                           const std::vector<Candidate> &boards, const loader::SharedRecords &records,
                           const Environment &shared, std::ostream &out, std::ostream &err, OutputMode mode)
{
    std::vector<int> statuses(boards.size(), ExitStatus::DEVICE_LOST);
    // Taken last by each board's thread and by the waiter after them all: QThread's
    // wait hands a finished thread's work over under Qt's own lock, which
    // ThreadSanitizer cannot see.
    std::mutex ended;
    std::vector<std::unique_ptr<QThread>> threads;
    for (std::size_t k = 0; k < boards.size(); ++k) {
        Environment environment = shared;
        environment.records = records;
        threads.emplace_back(QThread::create([&, k, environment] {
            int status = ExitStatus::DEVICE_LOST;
            {
                BoardOutput output(console, k, out, err, mode);
                try {
                    Session session(options, output, environment, boards[k]);
                    status = session.Run();
                } catch (const std::exception &error) {
                    output.Error(error.what());
                    if (mode.json)
                        output.Json(EndedEarlyJson(options, status, error.what(), &boards[k]));
                }
            }
            const std::lock_guard lock(ended);
            statuses[k] = status;
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        thread->wait();
    const std::lock_guard lock(ended);
    return statuses;
}

int verdict(const std::vector<int> &statuses, BoardConsole &console, Output &output, bool verified)
{
    std::string failed;
    int worst = ExitStatus::SUCCESS;
    for (std::size_t k = 0; k < statuses.size(); ++k) {
        worst = std::max(worst, statuses[k]);
        if (statuses[k] == ExitStatus::SUCCESS)
            continue;
        const std::string why = console.LastError(k);
        failed += (failed.empty() ? "" : ", ") + console.Label(k) + " (exit " + std::to_string(statuses[k]) +
                  (why.empty() ? "" : ": " + why) + ")";
    }
    const auto total = static_cast<long long>(statuses.size());
    const auto bad = std::count_if(statuses.begin(), statuses.end(), [](int s) { return s != 0; });
    if (bad == 0)
        output.Log(QString::asprintf("All %lld boards %s", total, verified ? "verified" : "programmed"));
    else
        output.Error(std::to_string(bad) + " of " + std::to_string(total) + " boards failed: " + failed);
    return worst;
}

} // namespace

int FlashAll(const Options &options, std::ostream &out, std::ostream &err, OutputMode mode,
             const Environment &environment)
{
    Output output(out, err, mode);
    // No board was reached: one summary says why.
    const auto endedEarly = [&](int status) {
        if (mode.json)
            output.Json(EndedEarlyJson(options, status, output.LastError()));
        return status;
    };
    loader::SharedRecords records;
    if (const int status = LoadFirmwareFile(options.file, output, records); status != ExitStatus::SUCCESS)
        return endedEarly(status);
    Environment shared = environment;
    shared.listedBefore = attachedDevices(options, environment);
    const std::vector<Candidate> boards = Matching(*shared.listedBefore, options);
    if (boards.empty()) {
        output.Error(
            QString::asprintf("no device %.4X:%.4X found", unsigned{options.vid}, unsigned{options.pid})
                .toStdString());
        return endedEarly(ExitStatus::NO_DEVICE);
    }
    std::vector<std::string> labels;
    for (const Candidate &board : boards)
        labels.push_back(labelOf(board, boards));
    OutputMode boardMode = mode;
    boardMode.terminal = mode.terminal && !mode.quiet;
    BoardConsole console(out, err, boardMode, labels);
    const std::vector<int> statuses =
        flashEach(options, console, boards, records, shared, out, err, boardMode);
    console.Finish();
    return verdict(statuses, console, output, !options.noVerify);
}

} // namespace cli
