#pragma once
// A run: one erase, program run, verification, read or reset of one device in
// one protocol. It owns everything about itself (what it awaits and until when,
// its cursor, its placed image, its counters, its region lines) and ends exactly
// once, with a RunResult.
//
//   begin ─▶ start: sends its first request, or ends at once (refused)
//            │
//            ├─ reply ─▶ the next request, or end
//            ├─ deadline passed ─▶ end (no answer)
//            ├─ cancel ─▶ end (cancelled)          ┐ nothing is sent after the end;
//            └─ device lost ─▶ end (device lost)   ┘ later replies are ignored
#include "flow/RunResult.h"
#include "flow/TRequest.h"
#include "flow/WorkflowView.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace hid {
class THidDevice;
}

namespace loader {
class BTLoader;
struct Reply;
} // namespace loader

namespace flow {

constexpr std::chrono::milliseconds TICK{10};

// How long a reply may take, in ticks of 10 ms.
struct ReplyLimits {
    std::int32_t erase = 3000;    // a full erase of a large part takes seconds
    std::int32_t program = 500;   // one program frame, one block read
    std::int32_t checksum = 500;  // the device checksums its whole range first
    std::int32_t describe = 100;  // a framed query unanswered beyond this: ask in 8 bits
    // Between the starts of two 8-bit blocks, which the device does not acknowledge.
    std::chrono::milliseconds blockPause{10};
};

// What a run works with; all of it belongs to its connection and outlives the run.
struct RunContext {
    loader::BTLoader &engine;
    hid::THidDevice &device;
    WorkflowView &view;
    std::function<void(std::chrono::milliseconds)> sleep; // the fixed pauses
    ReplyLimits limits;
};

class Run {
public:
    using Ended = std::function<void(const RunResult &)>;

    Run(RunKind kind, RunContext context);
    virtual ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Starts the run; `ended` is told once, when it ends (possibly before begin returns).
    void begin(Ended ended);
    void reply(const loader::Reply &reply);
    // Both end a run that is still going; neither sends anything.
    void cancel(const std::string &reason);
    void deviceLost();

    bool running() const { return started_ && !ended_; }
    const RunResult &result() const { return result_; }
    // The pending request as the program names it, while running and after.
    virtual TRequest request() const = 0;

protected:
    virtual void start() = 0;
    virtual void onReply(const loader::Reply &reply) = 0;
    // The awaited reply did not come in time; the run ends or asks again.
    virtual void onTimeout() = 0;

    // A reply is awaited for so many ticks from now.
    void awaitFor(std::int32_t ticks);
    // Runs `next` after `delay` while the event loop turns; never after the end.
    void after(std::chrono::milliseconds delay, std::function<void()> next);
    void end(Outcome outcome, std::string reason = {});
    bool ended() const { return ended_; }

    void log(const QString &line) { context_.view.Log(line); }
    void progress(int position) { context_.view.SetProgress(position); }
    void pause(std::chrono::milliseconds ms);
    // Ends the run as lost when the device is gone (a failed write closes it).
    bool stillConnected();

    RunContext context_;
    RunResult result_;

private:
    QTimer deadline_;
    QTimer step_;
    std::function<void()> next_;
    Ended ended_callback_;
    std::chrono::steady_clock::time_point started_at_{};
    bool started_ = false;
    bool ended_ = false;
};

} // namespace flow
