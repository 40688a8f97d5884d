/*
 * Drives one request from start to a single end, using two single-shot timers: one bounds the wait
 * for a reply, the other runs a delayed next step. Replies, timeouts and steps reach the derived
 * class only while the run is going. Every ending passes through end, which stops both timers,
 * completes the result and hands it to the callback given to begin.
 */
#include "flow/Run.h"

#include "hid/THidDevice.h"

namespace flow {

const char *OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return "done";
    case Outcome::Verified:
        return "verified";
    case Outcome::Mismatch:
        return "mismatch";
    case Outcome::Unconfirmed:
        return "unconfirmed";
    case Outcome::NoAnswer:
        return "no answer";
    case Outcome::Refused:
        return "refused";
    case Outcome::Cancelled:
        return "cancelled";
    // Leaves the switch for the final return, so a value outside the enum also reads "device
    // lost".
    case Outcome::DeviceLost:
        break;
    }
    return "device lost";
}

const char *BoardLeftName(BoardLeft left)
{
    switch (left) {
    case BoardLeft::Untouched:
        return "as it was";
    case BoardLeft::Erasing:
        return "erase asked for";
    case BoardLeft::Erased:
        return "erased";
    case BoardLeft::PartlyProgrammed:
        return "partly programmed";
    case BoardLeft::Programmed:
        return "programmed, not verified";
    case BoardLeft::Verified:
        break;
    }
    return "verified";
}

Run::Run(RunKind kind, RunContext context) : context_(std::move(context))
{
    result_.kind = kind;
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_, &QTimer::timeout, &deadline_, [this] {
        if (running())
            onTimeout();
    });
    step_.setSingleShot(true);
    step_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&step_, &QTimer::timeout, &step_, [this] {
        if (!running() || !next_)
            return;
        // Moved out before the call because the step may itself call after, which stores a new
        // step in next_.
        auto next = std::move(next_);
        next_ = nullptr;
        next();
    });
}

Run::~Run() = default;

void Run::begin(Ended ended)
{
    ended_callback_ = std::move(ended);
    // Set before start, since start may end the run at once, and cancel or deviceLost would be
    // ignored while running() is false.
    started_ = true;
    started_at_ = std::chrono::steady_clock::now();
    start();
}

void Run::reply(const loader::Reply &reply)
{
    if (running())
        onReply(reply);
}

void Run::cancel(const std::string &reason)
{
    if (!running())
        return;
    log(QString::asprintf("Stopped: %s; %lld bytes sent, the board is left %s", reason.c_str(),
                          static_cast<long long>(result_.bytesSent), BoardLeftName(result_.boardLeft)));
    end(Outcome::Cancelled, reason);
}

void Run::deviceLost()
{
    if (!running())
        return;
    const char *line = "Device disconnected before the request was done";
    log(QString::fromLatin1(line));
    end(Outcome::DeviceLost, line);
}

void Run::awaitFor(std::int32_t ticks)
{
    // One tick is added to the limit: 500 ticks give 5010 ms, and zero or negative ticks still
    // give 10 ms. A new call replaces the earlier deadline.
    deadline_.start(TICK * std::max<std::int32_t>(ticks, 0) + TICK);
}

void Run::after(std::chrono::milliseconds delay, std::function<void()> next)
{
    next_ = std::move(next);
    step_.start(std::max(delay, std::chrono::milliseconds{0}));
}

void Run::end(Outcome outcome, std::string reason)
{
    if (ended_)
        return;
    // Set before the callback runs, so a second end from inside it returns without effect.
    ended_ = true;
    deadline_.stop();
    step_.stop();
    next_ = nullptr;
    result_.outcome = outcome;
    result_.reason = std::move(reason);
    // Other outcomes keep the board state recorded so far.
    if (outcome == Outcome::Verified)
        result_.boardLeft = BoardLeft::Verified;
    result_.elapsed = std::chrono::steady_clock::now() - started_at_;
    if (ended_callback_)
        ended_callback_(result_);
}

void Run::pause(std::chrono::milliseconds ms)
{
    if (context_.sleep)
        context_.sleep(ms);
}

bool Run::stillConnected()
{
    if (context_.device.Connected())
        return true;
    // The run has ended and its callback has been called by the time false is returned, so the
    // caller must not go on.
    deviceLost();
    return false;
}

} // namespace flow
