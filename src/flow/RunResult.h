#pragma once
// How a run ended, once, as the window, the command line, unattended mode and a
// station record read it alike.
#include "loader/FileRegions.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace flow {

enum class RunKind { Erase, Program, Verify, Reset, ReadBack, ReadRegions };

enum class Outcome {
    Done,        // an erase, a reset, a read, a program run not to be verified
    Verified,    // the device showed it holds the file
    Mismatch,    // it showed it does not
    Unconfirmed, // every comparable byte matched, but some bits could not be confirmed
    NoAnswer,    // a reply did not come in time
    Refused,     // nothing was sent (or compared): the reason says why
    Cancelled,   // stopped on request (a signal, a station ending)
    DeviceLost,  // the device went away, or a request could not be sent
};

// "verified", "mismatch", "no answer", "refused", "cancelled", "device lost", "done", "unconfirmed"
const char *OutcomeName(Outcome outcome);

// What the board holds, as far as the run knows.
enum class BoardLeft {
    Untouched,        // nothing that writes was sent
    Erasing,          // an erase was asked for and not confirmed
    Erased,           // erased, nothing programmed yet
    PartlyProgrammed, // some of the file was sent
    Programmed,       // the whole file was sent, not (yet) verified
    Verified,         // the device showed it holds the file
};

// "as it was", "erase asked for", "erased", "partly programmed", "programmed, not verified", "verified"
const char *BoardLeftName(BoardLeft left);

// One region of the file and what the run did (or would have done) with it.
struct RegionOfRun {
    loader::FileRegion region;
    loader::RegionAction action;
};

// Bytes read back from the device from `start` on.
struct MemoryRead {
    std::uint32_t start = 0;
    std::vector<std::uint8_t> bytes;
};

struct RunResult {
    RunKind kind = RunKind::Erase;
    Outcome outcome = Outcome::Done;
    std::string reason; // the system's words where there are some; empty when verified or done
    BoardLeft boardLeft = BoardLeft::Untouched;
    std::int64_t bytesSent = 0;          // data bytes the device was sent for its memory
    std::int64_t bytesLeftToErase = 0;   // 0xFF bytes not sent: the erase leaves them so
    std::int64_t bytesNotVerified = 0;   // data of the file that no verification covers
    std::int64_t bytesOutsideWindow = 0; // framed: sent outside the flash window, apart from bytesSent
    std::vector<RegionOfRun> regions;
    std::chrono::duration<double> elapsed{0};
    std::vector<MemoryRead> memory; // what a read of the device's regions read

    bool succeeded() const { return outcome == Outcome::Done || outcome == Outcome::Verified; }
};

} // namespace flow
