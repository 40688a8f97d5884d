#include "loader/ConfigCheck.h"

#include <algorithm>

namespace loader {
namespace {

std::uint8_t implementedAt(std::span<const FactByte> bytes, std::uint64_t address)
{
    const auto at = std::lower_bound(bytes.begin(), bytes.end(), address,
                                     [](const FactByte &b, std::uint64_t a) { return b.address < a; });
    return at != bytes.end() && at->address == address ? at->implemented : std::uint8_t{0};
}

} // namespace

ConfigCheck CompareConfigBlock(RegionKind kind, std::uint64_t address, std::span<const std::uint8_t> device,
                               std::span<const std::uint8_t> file, const PartFacts *facts)
{
    const bool guessing = !facts && kind == RegionKind::Configuration;
    ConfigCheck check;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const std::uint64_t at = address + i;
        const std::uint8_t mask =
            facts ? static_cast<std::uint8_t>(implementedAt(facts->id, at) | implementedAt(facts->config, at))
                  : std::uint8_t{0xFF};
        if (i >= device.size()) {
            if (mask != 0)
                check.unconfirmed.push_back({at, mask});
            continue;
        }
        const std::uint8_t d = device[i], f = file[i];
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
