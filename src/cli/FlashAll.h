#pragma once
// flash --all: every matching device flashed at the same time, each by a Session
// of its own on a thread of its own.
//
// One thread per device, not all sessions on one: a session blocks its thread
// by design. The 8-bit program loop sleeps after every block, the engine pauses
// after every report, the loader-init waits block, and a write on a bus that
// keeps USB time takes the report's slot. On one shared thread each of these
// would hold up every other board; on its own thread it holds up only its own.
// A session lives wholly on its thread (its device list, connection, reader
// hand-over and timer), so a board that fails or leaves touches no other.
#include "cli/Candidates.h"
#include "cli/Output.h"
#include "cli/Session.h"

#include <ostream>

namespace cli {

struct Options;

// Every board's session starts from environment. Returns 0 when every board
// verified, otherwise the highest exit status of a board.
int FlashAll(const Options &options, std::ostream &out, std::ostream &err, OutputMode mode,
             const Environment &environment);

} // namespace cli
