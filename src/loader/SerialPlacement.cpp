/*
 * Looks up the kind of memory under each byte of the serial number in turn and words an error for
 * the first one that does not suit.
 */
#include "loader/SerialPlacement.h"

#include <cstdio>

namespace loader {
namespace {

std::string hexAddress(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%.6llX", static_cast<unsigned long long>(value));
    return text;
}

RegionKind kindAt(const DeviceLayout &layout, std::uint64_t address)
{
    // The first area that holds the address decides, so the order of the areas matters if two
    // overlap; end is exclusive.
    for (const MemoryArea &area : layout.areas)
        if (address >= area.start && address < area.end)
            return area.kind;
    return RegionKind::Other;
}

std::string whereItLies(RegionKind kind)
{
    switch (kind) {
    case RegionKind::Configuration:
        return "lies in the configuration words";
    case RegionKind::Id:
        return "lies in the ID locations";
    case RegionKind::BootloaderArea:
        return "lies in the bootloader's area";
    case RegionKind::PastEnd:
        return "lies past the end of program memory";
    case RegionKind::Program:
    case RegionKind::Eeprom:
    case RegionKind::Other:
        break;
    }
    // The caller accepts Program and Eeprom itself, so this text serves Other, which is also what
    // kindAt gives for an address in no area.
    return "lies in no memory of the device";
}

} // namespace

std::optional<std::string> SerialPlacementProblem(const DeviceLayout &layout, std::uint64_t address,
                                                  std::uint32_t width)
{
    const std::string serial = "the serial number at " + hexAddress(address);
    // The 64-bit sum cannot wrap at the 32-bit limit. On a Framed16 layout three bytes at 0x1000
    // pass, while a fourth fails at 0x1003. A width of 0 checks nothing.
    for (std::uint64_t at = address; at < address + width; ++at) {
        const RegionKind kind = kindAt(layout, at);
        if (kind != RegionKind::Program && kind != RegionKind::Eeprom)
            return serial + " is not in program memory or EEPROM: " + hexAddress(at) + " " +
                   whereItLies(kind);
        // A 16-bit file spends four bytes on each 24-bit instruction word; the
        // fourth is never stored, so a number there would read back as 00.
        if (layout.protocol == LayoutProtocol::Framed16 && at % 4 == 3)
            return serial + ": " + hexAddress(at) +
                   " is the unused upper byte of an instruction word, which the device does not store";
    }
    return std::nullopt;
}

} // namespace loader
