/*
 * Records the first SIGINT or SIGTERM in an atomic that ordinary code polls, and turns it into an
 * exception and an exit status. The handler does no more than that; ThrowIfInterrupted raises the
 * exception at points where unwinding is possible, and RunInterruptible catches it at the top.
 */
#include "cli/Signals.h"

#include "cli/ExitStatus.h"

#include <atomic>
#include <csignal>

namespace cli {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

constexpr int SIGNAL_STATUS_BASE = 128;

// Runs in signal context, where locking or allocating is not allowed, hence the lock-free store.
extern "C" void onInterrupt(int signal)
{
    received.store(signal);
    std::signal(signal, SIG_DFL); // the second one ends the program
}

void catchInterrupt(int signal)
{
    // Ignored when started (a background job of a script): it stays ignored.
    if (std::signal(signal, onInterrupt) == SIG_IGN)
        std::signal(signal, SIG_IGN);
}

std::string signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal);
}

} // namespace

void CatchSignals()
{
    catchInterrupt(SIGINT);
    catchInterrupt(SIGTERM);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int InterruptingSignal()
{
    return received.load();
}

EInterrupted::EInterrupted(int signal) : std::runtime_error("interrupted by " + signalName(signal)), Signal(signal)
{
}

void ThrowIfInterrupted()
{
    // The signal is not cleared, so each later call throws again.
    if (const int signal = InterruptingSignal())
        throw EInterrupted(signal);
}

int RunInterruptible(const std::function<int()> &steps, const std::function<void(const std::string &)> &error)
{
    int status = ExitStatus::SUCCESS;
    try {
        status = steps();
        ThrowIfInterrupted(); // received where nothing waited for it
    } catch (const EInterrupted &interrupted) {
        error(interrupted.what());
        return SIGNAL_STATUS_BASE + interrupted.Signal;
    } catch (const std::exception &escaped) {
        error(escaped.what());
        status = ExitStatus::DEVICE_LOST;
    }
    // Also reached after an escaped error: its message has been told, but a received signal
    // decides the status, so SIGINT (2) gives 130 rather than DEVICE_LOST.
    if (const int signal = InterruptingSignal())
        return SIGNAL_STATUS_BASE + signal;
    return status;
}

} // namespace cli
