#pragma once
// Whether the configuration or ID bytes read back after a write hold what the
// file has. Only what is certain counts either way: a bit the part lacks reads
// 0 whatever was written, so where the part's facts are unknown a 0 read for a
// 1 written may be a missing bit or a write the device ignored, and is neither
// passed nor failed but handed back to be said so.
#include "loader/FileRegions.h"
#include "loader/PartFacts.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace loader {

struct ByteMismatch {
    std::uint64_t address = 0;
    std::uint8_t device = 0;
    std::uint8_t file = 0;
};

struct UnconfirmedBits {
    std::uint64_t address = 0;
    std::uint8_t bits = 0; // set in the file, read 0, on a part without facts
};

struct ConfigCheck {
    std::optional<ByteMismatch> mismatch; // the first byte that certainly differs
    std::vector<UnconfirmedBits> unconfirmed;

    bool equal() const { return !mismatch && unconfirmed.empty(); }
};

// `address` is the file byte address of the block's first byte (the device
// address times its bytes per address); `kind` the region the block came from.
// With the part's facts for the block's kind, every byte is compared under the
// bits the part implements there (none at an address they do not list).
// Without, ID locations and any region but configuration are compared in
// full, and a configuration byte fails only where the device holds a 1 the
// file clears. A byte the device did not return cannot be confirmed in any bit
// it would be compared in.
ConfigCheck CompareConfigBlock(RegionKind kind, std::uint64_t address, std::span<const std::uint8_t> device,
                               std::span<const std::uint8_t> file, const PartFacts *facts);

} // namespace loader
