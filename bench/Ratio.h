// Ratios between benchmarks of one run, printed after all of them have run.
#pragma once
#include <string>

namespace bench {

// Registers "label: numerator / denominator" (real times of two benchmark runs by name).
// Returns true so it can initialise a namespace-scope constant.
bool reportRatio(const std::string &label, const std::string &numerator, const std::string &denominator);

} // namespace bench
