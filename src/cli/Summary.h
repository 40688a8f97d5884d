#pragma once
// The one machine-readable summary of --json.
#include "cli/Candidates.h"

#include <string>
#include <vector>

namespace cli {

// Every document carries "picboot_version", the program's version.
std::string ListJson(const std::vector<Candidate> &listed);

// {"picboot_version": "2.1.0.23"}: --version with --json.
std::string VersionJson();

struct Options;

// The summary of a run that ended before it reached a device (a bad argument, a
// file that cannot be taken, no device), or of a board whose session could not
// run; error is the line that said why.
std::string EndedEarlyJson(const Options &options, int status, const std::string &error,
                           const Candidate *board = nullptr);

} // namespace cli
