#include "hid/THidThread.h"

#include "hid/platform/HidPlatform.h"

#include "hid/platform/WakeUp.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>

namespace hid {

// What a reader and the thread it hands reports to share. The hand-over event
// itself carries nothing; the report waits here, under the lock.
class ReaderLink {
public:
    struct Report {
        std::uint64_t ticket = 0;
        std::uint8_t reportId = 0;
        THidData data{};
    };

    void requestStop()
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    bool stopRequested() const
    {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    // Reader side: leaves a report for the taker; nothing once stopped.
    std::optional<std::uint64_t> offer(std::uint8_t reportId, const THidData &data)
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return std::nullopt;
        pending_ = Report{++lastTicket_, reportId, data};
        return lastTicket_;
    }
    // Reader side: true once the report was handled, false on a stop request.
    bool waitHandled(std::uint64_t ticket)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || handled_ >= ticket; });
        return !stop_;
    }

    // Taker side: the waiting report, unless the reader was asked to stop.
    std::optional<Report> take()
    {
        std::lock_guard lock(mutex_);
        if (stop_ || !pending_)
            return std::nullopt;
        return std::exchange(pending_, std::nullopt);
    }
    void markHandled(std::uint64_t ticket)
    {
        std::lock_guard lock(mutex_);
        handled_ = ticket;
        changed_.notify_all();
    }

    // Reader side, after its last report was handled: why it ends. Dropped once stopped.
    bool offerFailure(std::string reason)
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return false;
        failure_ = std::move(reason);
        return true;
    }
    // Taker side.
    std::optional<std::string> takeFailure()
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return std::nullopt;
        return std::exchange(failure_, std::nullopt);
    }

    void markEnded()
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    bool ended() const
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool ended_ = false;
    std::optional<Report> pending_;
    std::optional<std::string> failure_;
    std::uint64_t lastTicket_ = 0;
    std::uint64_t handled_ = 0;
};

namespace {

// Tells the reader its report was handled when the hand-over ends, also when the
// handler raised: the error goes to the caller's error report and the reader goes on.
class MarkHandledOnExit {
public:
    MarkHandledOnExit(ReaderLink &link, std::uint64_t ticket) : link_(link), ticket_(ticket) {}
    ~MarkHandledOnExit() { link_.markHandled(ticket_); }
    MarkHandledOnExit(const MarkHandledOnExit &) = delete;
    MarkHandledOnExit &operator=(const MarkHandledOnExit &) = delete;

private:
    ReaderLink &link_;
    std::uint64_t ticket_;
};

} // namespace

THidThread::THidThread(std::shared_ptr<platform::Connection> connection,
                       std::shared_ptr<std::atomic<int>> liveReaders)
    : connection_(std::move(connection)), link_(std::make_shared<ReaderLink>()),
      wakeUp_(std::make_unique<platform::WakeUp>()), liveReaders_(std::move(liveReaders))
{
}

THidThread::~THidThread()
{
    GoAway();
    if (thread_.joinable())
        thread_.join();
}

void THidThread::Start()
{
    const auto counted = [this](int change) {
        if (liveReaders_)
            *liveReaders_ += change;
    };
    counted(+1);
    try {
        thread_ = std::thread([this, counted] {
            Execute();
            link_->markEnded();
            counted(-1);
        });
    } catch (...) {
        link_->markEnded();
        counted(-1);
        throw;
    }
}

void THidThread::GoAway()
{
    link_->requestStop();
    if (connection_)
        connection_->interrupt();
}

bool THidThread::Finished() const
{
    return link_->ended();
}

void THidThread::Execute()
{
    const auto length = static_cast<std::size_t>(std::clamp(DataSize, 0, int{REPORT_BUFFER_SIZE}));
    if (length == 0 || !connection_)
        return; // a device without input reports has nothing to read
    std::array<std::uint8_t, REPORT_BUFFER_SIZE> buffer{};
    while (!link_->stopRequested()) {
        buffer.fill(0);
        const auto result = connection_->read(std::span(buffer.data(), length), ReadWait);
        // A quiet device is still connected: only a stop, its loss or an error ends the reader.
        if (result.status == platform::ReadResult::Status::Timeout)
            continue;
        if (result.status == platform::ReadResult::Status::Gone ||
            result.status == platform::ReadResult::Status::Error) {
            tellFailure(result.error);
            return;
        }
        if (result.status != platform::ReadResult::Status::Report || link_->stopRequested())
            return;
        const std::size_t received = std::min(result.length, length);
        const std::uint8_t FReportId = buffer[0];
        THidData FData{};
        if (received > 1)
            std::copy_n(buffer.begin() + 1, received - 1, FData.begin());
        // The hand-over waits until the report was handled: no pause is needed
        // for the UI thread to keep up.
        if (!handOver(FReportId, FData))
            return;
    }
}

bool THidThread::handOver(std::uint8_t reportId, const THidData &data)
{
    const auto ticket = link_->offer(reportId, data);
    if (!ticket)
        return false;
    wakeUp_->post(this);
    return link_->waitHandled(*ticket);
}

void THidThread::tellFailure(const std::string &reason)
{
    if (link_->offerFailure(reason.empty() ? "read " + FDevicePath + ": failed" : reason))
        wakeUp_->post(this);
}

bool THidThread::event(QEvent *event)
{
    if (!wakeUp_->isWakeUp(event))
        return QObject::event(event);
    // A failure is offered only after the last report was handled, so a wake-up
    // finds one or the other.
    if (auto failure = link_->takeFailure()) {
        const auto handler = OnReadFailed;
        if (handler)
            handler(this, *failure);
        return true;
    }
    DoOnHidData();
    return true;
}

void THidThread::DoOnHidData()
{
    const auto link = link_; // the handler may delete this reader
    const auto report = link->take();
    if (!report)
        return;
    const MarkHandledOnExit handled(*link, report->ticket);
    const auto handler = OnHidData;
    if (handler)
        handler(this, report->reportId, report->data);
}

} // namespace hid
