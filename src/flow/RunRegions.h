#pragma once
// The file's regions in a run: sorted against the device's layout and named,
// one line each, before anything is sent; a file that must not go is refused
// before the board is touched.
#include "flow/RunChoices.h"
#include "flow/RunResult.h"
#include "loader/FileRegions.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace flow {

struct RegionAccount {
    std::vector<RegionOfRun> regions;
    std::optional<std::string> refusal; // the line that refuses the file
};

// Logs one line per region that holds data ("... would be written" when the run
// is refused), then the refusal. A layout without areas sorts nothing.
RegionAccount AccountForRegions(const std::vector<loader::TDatarecord> &records,
                                const loader::DeviceLayout &layout, const RunChoices &choices,
                                const std::function<void(const QString &)> &log);

// Data bytes of the regions the run writes (or leaves out).
std::int64_t BytesOfRegions(const std::vector<RegionOfRun> &regions, bool written);

} // namespace flow
