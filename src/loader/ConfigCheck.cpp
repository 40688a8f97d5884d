/*
 * Walks the file's bytes by address and compares each with what the device returned, under a mask
 * of the bits that may count there. The mask comes from the part's sorted fact list or, when that
 * list is empty, covers the whole byte. Certain differences fill the mismatch once, and doubtful
 * bits collect as unconfirmed.
 */
#include "loader/ConfigCheck.h"

#include <algorithm>

namespace loader {
namespace {

std::uint8_t implementedAt(std::span<const FactByte> bytes, std::uint64_t address)
{
    // The binary search needs the list in ascending address order. An unlisted address gets mask
    // 0, which drops the byte from the comparison.
    const auto at = std::lower_bound(bytes.begin(), bytes.end(), address,
                                     [](const FactByte &b, std::uint64_t a) { return b.address < a; });
    return at != bytes.end() && at->address == address ? at->implemented : std::uint8_t{0};
}

// gputils lists no ID locations for some PIC18s that have them (the K80s and
// K90s, for one): an empty list is no fact.
std::span<const FactByte> factsFor(RegionKind kind, const PartFacts *facts)
{
    if (!facts)
        return {};
    if (kind == RegionKind::Id)
        return facts->id;
    if (kind == RegionKind::Configuration)
        return facts->config;
    return {};
}

} // namespace

ConfigCheck CompareConfigBlock(RegionKind kind, std::uint64_t address, std::span<const std::uint8_t> device,
                               std::span<const std::uint8_t> file, const PartFacts *facts)
{
    const std::span<const FactByte> known = factsFor(kind, facts);
    const bool guessing = known.empty() && kind == RegionKind::Configuration;
    ConfigCheck check;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const std::uint64_t at = address + i;
        const std::uint8_t mask = known.empty() ? std::uint8_t{0xFF} : implementedAt(known, at);
        if (i >= device.size()) {
            if (mask != 0)
                check.unconfirmed.push_back({at, mask});
            continue;
        }
        const std::uint8_t d = device[i], f = file[i];
        // While guessing, device 0F against file 3C gives certain bits 03, a mismatch, and unsure
        // bits 30 below.
        const auto certain = static_cast<std::uint8_t>((guessing ? d & ~f : d ^ f) & mask);
        if (certain != 0 && !check.mismatch)
            check.mismatch = ByteMismatch{at, d, f};
        const auto unsure = static_cast<std::uint8_t>(guessing ? ~d & f : 0);
        if (unsure != 0)
            check.unconfirmed.push_back({at, unsure});
    }
    return check;
}

} // namespace loader
