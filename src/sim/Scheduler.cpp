#include "sim/Scheduler.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace sim {

Scheduler::Scheduler() : thread_([this] { run(); }) {}

Scheduler::~Scheduler()
{
    stop();
}

void Scheduler::at(Clock::time_point due, std::function<void()> action)
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    actions_.emplace(due, std::move(action));
    changed_.notify_all();
}

void Scheduler::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        actions_.clear();
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void Scheduler::run()
{
#if defined(__linux__)
    // The wire's timing is what is simulated: wake at the due time, not up to
    // the default 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (actions_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto next = actions_.begin();
        const Clock::time_point due = next->first; // the entry may go while waiting
        if (due > Clock::now()) {
            changed_.wait_until(lock, due);
            continue;
        }
        std::function<void()> action = std::move(next->second);
        actions_.erase(next);
        lock.unlock();
        action();
        lock.lock();
    }
}

} // namespace sim
