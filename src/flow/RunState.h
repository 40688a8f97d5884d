#pragma once
// What a running request waits for, as one value: each state names the reply it
// awaits, counts the ticks against its deadline, and carries what the answer is
// checked against. The workflow replaces it as a whole when the run moves on.
#include "flow/TRequest.h"
#include "loader/RegionBlocks.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace flow {

// A reply awaited: its code (a frame's command byte, or byte 0 of an 8-bit report)
// and the ticks (10 ms each) it may take.
struct Wait {
    std::uint8_t code = 0;
    std::int32_t limit = 0;
    std::int32_t ticks = 0;
    bool expired() const { return ticks > limit; }
};

namespace run {

// Nothing awaited. `left` is what the last request leaves the Request view at.
struct Idle {
    TRequest left = TRequest::NONE;
};
// The device was asked to describe itself: a boot-info frame, or after the
// fall-back the 8-bit query, asked again each time it goes unanswered.
struct Describing {
    Wait wait;
};
// An erase: framed, its own reply; 8-bit, the answer to the query sent after it,
// asked again until the erase time is up. A program run goes on from its end.
struct Erasing {
    Wait wait;
    bool thenProgram = false;
    std::int32_t sinceAsked = 0; // 8-bit: ticks since the query went out
};
// A framed program run: the reply to the frame just sent.
struct Programming {
    Wait wait;
};
// The device checksums its range; the file's checksum over that range was taken
// when the request went out, so a file loaded meanwhile changes nothing.
struct Checksum {
    Wait wait;
    std::uint16_t askedCrc = 0;
    bool ofProgramRun = false;
};
// 8-bit: an EEPROM, configuration or ID block of the file, compared once program
// memory has been. A configuration block carries what the device showed of it
// before the write: a bit the part does not implement reads 0 before and after.
struct RegionCheck {
    loader::DataBlock block;
    bool config = false;
    std::vector<std::uint8_t> before;
};
// 8-bit: blocks of [begin, end) read back one by one and compared with the file;
// the region blocks follow.
struct VerifyWalk {
    Wait wait;
    std::uint32_t at = 0; // the block asked for
    std::uint32_t begin = 0, end = 0;
    std::vector<RegionCheck> regions;
};
// 8-bit, after program memory and EEPROM are written: the configuration and ID
// blocks read before they are written, one by one. The write and `then`, the
// verification, follow the last.
struct ConfigPreRead {
    Wait wait;
    std::size_t at = 0; // the block of then.regions asked for
    VerifyWalk then;
};
// 8-bit: the region blocks read back one by one once program memory compared equal.
struct RegionCheckWalk {
    Wait wait;
    std::size_t at = 0; // the block of `regions` asked for
    std::vector<RegionCheck> regions;
};
// 8-bit: the window's read-back into the images, one block per reply.
struct LoadWalk {
    Wait wait;
};
// 8-bit: a region read back into the workflow's read memory, one block per reply.
struct ReadWalk {
    Wait wait;
    std::uint32_t at = 0; // the block asked for
    std::uint32_t end = 0;
    std::size_t region = 0; // which of ReadMemory
};
// A framed start-application request: unanswered, the engine falls back to 8 bits.
struct Starting {
    Wait wait;
};

} // namespace run

using RunState = std::variant<run::Idle, run::Describing, run::Erasing, run::Programming, run::Checksum,
                              run::VerifyWalk, run::ConfigPreRead, run::RegionCheckWalk, run::LoadWalk,
                              run::ReadWalk, run::Starting>;

// Unattended mode's progress, from the settings file's start to the window's close.
enum class Station {
    Attended, // no settings file started unattended mode
    Waiting,  // unattended: no board found yet that it has not programmed
    Found,    // a scan found the bootloader: Program is pressed once it has described itself
    Pressed,  // Program pressed; a failed run leaves the station here
    Closing,  // verified and reset: the window closes CLOSE_TICKS later
};

} // namespace flow
