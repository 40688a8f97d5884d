#pragma once
// The one machine-readable summary of --json.
#include "cli/Candidates.h"

#include <string>
#include <vector>

namespace cli {

std::string ListJson(const std::vector<Candidate> &listed);

struct Options;

// The summary of a run that ended before it reached a device (a bad argument, a
// file that cannot be taken, no device), or of a board whose session could not
// run; error is the line that said why.
std::string EndedEarlyJson(const Options &options, int status, const std::string &error,
                           const Candidate *board = nullptr);

} // namespace cli
