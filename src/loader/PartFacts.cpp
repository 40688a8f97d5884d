/*
 * Answers two questions about 8-bit parts: which facts belong to a part name, and which part a
 * device id stands for. For the second, DeviceIdLocation says from the layout whether and where an
 * id can be read, and PartOfDeviceId turns the two bytes read there into a name. FindPartFacts
 * takes a part name in any letter case and looks it up in the facts table.
 */
#include "loader/PartFacts.h"

#include "loader/DeviceTable.h"

#include <algorithm>
#include <cctype>

namespace loader {
namespace {

// Only a PIC18's byte addresses reach this high; a word-addressed part's
// configuration space ends at byte 0x20000.
constexpr std::uint64_t PIC18_ONLY_FROM = 0x200000;

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

const PartFacts *findExactly(std::string_view name)
{
    // The binary search needs PART_FACTS sorted by name in plain character order, with names in
    // upper case. An unsorted table would make it miss parts that are present.
    const auto at = std::lower_bound(PART_FACTS.begin(), PART_FACTS.end(), name,
                                     [](const PartFacts &p, std::string_view n) { return p.name < n; });
    return at != PART_FACTS.end() && at->name == name ? &*at : nullptr;
}

// "PIC18F4550R2" -> "PIC18F4550": the device table's revision rows.
std::string_view withoutRevision(std::string_view name)
{
    const std::size_t r = name.find_last_of('R');
    // Only an R between digits marks a revision. "PIC16CR84" has a C before its R and stays whole.
    if (r == std::string_view::npos || r == 0 || r + 1 == name.size() ||
        !std::isdigit(static_cast<unsigned char>(name[r - 1])))
        return name;
    const bool digits = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(r) + 1, name.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    return digits ? name.substr(0, r) : name;
}

} // namespace

const PartFacts *FindPartFacts(std::string_view partName)
{
    const std::string name = upper(partName);
    if (const PartFacts *facts = findExactly(name))
        return facts;
    const std::string_view base = withoutRevision(name);
    // The full name is tried first, so a row of its own wins. An unchanged length means no
    // revision was cut off, and a second search would fail again. base points into name, which
    // must outlive it.
    return base.size() < name.size() ? findExactly(base) : nullptr;
}

std::optional<DeviceIdRead> DeviceIdLocation(const DeviceLayout &layout)
{
    if (layout.protocol != LayoutProtocol::EightBit)
        return std::nullopt;
    const bool pic18 = std::any_of(layout.areas.begin(), layout.areas.end(), [](const MemoryArea &a) {
        const bool described =
            a.kind == RegionKind::Configuration || a.kind == RegionKind::Id || a.kind == RegionKind::Eeprom;
        // Program memory is left out of the test; one matching area of the other three kinds is
        // enough.
        return described && a.start >= PIC18_ONLY_FROM;
    });
    return pic18 ? std::optional(PIC18_DEVICE_ID) : std::nullopt;
}

std::optional<std::string> PartOfDeviceId(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != PIC18_DEVICE_ID.size)
        return std::nullopt;
    // The low byte comes first: 07 12 gives 0x1207.
    const std::int32_t id = bytes[1] << 8 | bytes[0];
    if (id == 0 || id == 0xFFFF)
        return std::nullopt;
    // Trying the id as read first lets a revision row win over its base part. For 0x1213 the
    // lookups are 0x1213, 0x1210 and 0x1200.
    for (const std::int32_t revisionBits : {0x00, 0x0F, 0x1F}) {
        std::string name;
        std::int32_t size = 0;
        if (Get_Family_Device("PIC18", id & ~revisionBits, name, size))
            return name;
    }
    return std::nullopt;
}

} // namespace loader
