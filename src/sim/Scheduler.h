#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace sim {

// Runs actions at their due time on one thread of its own, in due order (in the
// order given for equal times). Thread-safe.
class Scheduler {
public:
    using Clock = std::chrono::steady_clock;

    Scheduler();
    ~Scheduler(); // stop()
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Dropped once stopped.
    void at(Clock::time_point due, std::function<void()> action);
    // Ends the thread; actions not yet due are dropped. Not from an action.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Clock::time_point, std::function<void()>> actions_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace sim
