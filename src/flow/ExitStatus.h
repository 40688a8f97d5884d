#pragma once
// What a flash comes to, as a number: picboot-cli's exit status, and a station
// record's exit_status. Scripts and station loops rely on these.
#include "flow/RunResult.h"

namespace flow {

enum ExitStatus : int {
    SUCCESS = 0,     // done; for flash and verify: the device holds the file
    MISMATCH = 1,    // the device does not hold the file
    USAGE = 2,       // a bad argument, an unreadable or damaged file, a file that does not fit
    NO_DEVICE = 3,   // no matching device is attached
    NO_ANSWER = 4,   // the device did not answer in time
    DEVICE_LOST = 5, // the device went away, or a write to it failed
    OUTPUT_LOST = 6, // the --json summary could not be written to stdout
    UNCONFIRMED = 7, // every byte compared matched, but some configuration bits could not be confirmed
};

// A program run's result as `flash` ends on it (verification expected, no signal:
// a cancelled run is 130, as SIGINT ends one).
inline int ExitStatusOf(const RunResult &result)
{
    switch (result.outcome) {
    case Outcome::Verified:
        return SUCCESS;
    case Outcome::Done:
        return NO_ANSWER; // ended without the verification it was to end with
    case Outcome::Mismatch:
        return MISMATCH;
    case Outcome::Unconfirmed:
        return UNCONFIRMED;
    case Outcome::NoAnswer:
        return NO_ANSWER;
    case Outcome::Refused:
        return USAGE;
    case Outcome::DeviceLost:
        return DEVICE_LOST;
    case Outcome::Cancelled:
        break;
    }
    return 128 + 2;
}

} // namespace flow
