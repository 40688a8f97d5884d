#pragma once
// Signals of a command-line run. SIGINT and SIGTERM end the run at its next wait:
// its summary is still written and the exit status is 128 + the signal (130,
// 143); a second one ends the program at once. SIGPIPE is ignored: a reader
// that went away (`| head -1`) must not stop a flash midway; the failed write
// is reported at the end instead.
#include <functional>
#include <stdexcept>
#include <string>

namespace cli {

// Installs the handlers; main calls it once, before any thread starts.
void CatchSignals();

// The SIGINT or SIGTERM received so far; 0 when none.
int InterruptingSignal();

// Raised by a wait that finds a signal received.
class EInterrupted : public std::runtime_error {
public:
    explicit EInterrupted(int signal);
    int Signal;
};

void ThrowIfInterrupted();

// Runs steps and returns their exit status, or 128 + the signal once one was
// received. An error that escapes is told to error with the status it gives:
// an interruption, or a lost device for anything else.
int RunInterruptible(const std::function<int()> &steps, const std::function<void(const std::string &)> &error);

} // namespace cli
