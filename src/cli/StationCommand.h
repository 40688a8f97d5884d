#pragma once
// picboot-cli station: the production station on the command line. One line
// per board (PASS or FAIL), or one JSON object per board with --json, and a
// shift summary at the end.
#include "cli/Output.h"

#include <ostream>

namespace cli {

struct Environment;
struct Options;

int RunStation(const Options &options, std::ostream &out, std::ostream &err, OutputMode mode,
               const Environment &environment);

} // namespace cli
