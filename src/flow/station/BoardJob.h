#pragma once
// One board of a station, from the moment it was seen to its result: set up
// (loader-init for an application), described, checked against what the station
// writes, programmed and verified, started. Runs on a thread of its own with a
// connection of its own; tells the station of its lines and its end through
// callbacks, which the station hands to its own thread.
#include "flow/BoardIdentity.h"
#include "flow/RunChoices.h"
#include "flow/RunResult.h"
#include "flow/Workflow.h"
#include "loader/FileRegions.h"
#include "loader/LoaderInit.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hid::platform {
class Backend;
}

namespace flow::station {

struct BoardJobInput {
    std::shared_ptr<hid::platform::Backend> backend;
    ListedDevice board;               // as the station listed it
    std::vector<ListedDevice> before; // the vendor's devices at that listing
    std::uint16_t vid = 0x04D8;
    std::uint16_t pid = 0x003C;
    loader::SharedRecords records; // the file, with this board's serial number placed in it
    RunChoices choices;
    bool reset = true; // start the application of a verified board
    loader::LoaderInitSequence loaderInit = loader::DefaultLoaderInit();
    Workflow::TSleep sleep; // empty: real time
    // Before anything that erases: why the device's memory does not take what
    // the station writes; nothing when it does.
    std::function<std::optional<std::string>(const loader::DeviceLayout &)> checkLayout;
};

struct BoardJobResult {
    RunResult run;  // its outcome; a board that could not be set up is refused, lost or unanswered
    int exitStatus = 0; // what `flash` would have returned
    std::optional<std::uint32_t> deviceId;
    std::string part;
    // The layout check refused the board: no board of this station can take the file.
    bool layoutRefused = false;
};

class BoardJob {
public:
    using Line = std::function<void(const QString &)>;
    using Progress = std::function<void(int)>;

    explicit BoardJob(BoardJobInput input) : input_(std::move(input)) {}

    // On the job's thread: the whole board, to its result. Line and Progress are
    // called on that thread.
    BoardJobResult run(const Line &line, const Progress &progress);
    // From any thread: the run in progress ends as cancelled at its next step.
    void cancel(const std::string &reason);

private:
    class View;

    std::optional<std::string> cancelled() const;

    BoardJobInput input_;
    mutable std::mutex mutex_;
    std::optional<std::string> cancel_;
};

} // namespace flow::station
