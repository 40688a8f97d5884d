#pragma once

namespace cli {

// What picboot-cli's exit status says; scripts and station loops rely on these.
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

} // namespace cli
