#pragma once
// The one machine-readable summary of --json.
#include "cli/Candidates.h"

#include <string>
#include <vector>

namespace cli {

std::string ListJson(const std::vector<Candidate> &listed);

} // namespace cli
