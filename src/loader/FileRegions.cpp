/*
 * Sorts the bytes of a loaded file into the memory areas of a device and decides what becomes of
 * each group. A layout is built first, from an 8-bit query reply or from a framed flash window;
 * ClassifyFile looks up every data byte in it, and ActionFor combines each resulting region with
 * the caller's choices. The refusals and report lines are worded from those results. Areas are
 * half-open and hold file byte addresses, while a FileRegion's last address is inclusive. The
 * order of areas matters, because the first one that holds an address wins.
 */
#include "loader/FileRegions.h"

#include "loader/RecordAddresses.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace loader {
namespace {

// Where the program space of an 8-bit family ends (file byte addresses).
constexpr std::uint64_t PIC18_SPACE_END = 0x200000;   // the ID locations follow
constexpr std::uint64_t ENHANCED_SPACE_END = 0x10000; // word 0x8000
constexpr std::uint64_t MIDRANGE_SPACE_END = 0x4000;  // word 0x2000

std::uint64_t scaled(std::uint32_t deviceValue, std::uint64_t bytesPerAddress)
{
    // Widened before multiplying, so a high device address cannot wrap in 32 bits. Word 2000 at
    // two bytes per address becomes byte 4000.
    return std::uint64_t{deviceValue} * bytesPerAddress;
}

// Program memory first, then only known types up to the end marker.
bool typesReadAsAList(const ProtocolState &query)
{
    if (query.TYPE[0] != TYPEPROGRAMMEMORY)
        return false;
    // A list that fills all six rows needs no end marker. A second program memory row makes the
    // reply fail the test, and QueryRegionKinds then goes by position.
    for (std::size_t k = 1; k < QUERY_REGIONS && query.TYPE[k] != TYPEENDOFTYPELIST; ++k) {
        const std::uint8_t type = query.TYPE[k];
        if (type != TYPEEEPROM && type != TYPECONFIGWORDS)
            return false;
    }
    return true;
}

std::vector<RegionKind> kindsByType(const ProtocolState &query)
{
    // Counts on typesReadAsAList having passed: whatever is neither program memory nor EEPROM is
    // taken for configuration here. Entry k of the result describes row k of the query, so rows
    // must not be skipped.
    std::vector<RegionKind> kinds;
    for (std::size_t k = 0; k < QUERY_REGIONS && query.TYPE[k] != TYPEENDOFTYPELIST; ++k) {
        kinds.push_back(query.TYPE[k] == TYPEPROGRAMMEMORY ? RegionKind::Program
                        : query.TYPE[k] == TYPEEEPROM      ? RegionKind::Eeprom
                                                           : RegionKind::Configuration);
    }
    // Configuration words and ID locations share a type; the ID locations lie lower.
    std::optional<std::size_t> lowest;
    std::size_t configRegions = 0;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        if (kinds[k] != RegionKind::Configuration)
            continue;
        ++configRegions;
        // On equal addresses the earlier row stays the lowest.
        if (!lowest || query.ADDRESS[k] < query.ADDRESS[*lowest])
            lowest = k;
    }
    // A lone region of this type stays configuration. With two, at 300000 and 200000, the second
    // becomes the ID locations.
    if (configRegions > 1)
        kinds[*lowest] = RegionKind::Id;
    return kinds;
}

const char *nameOf(RegionKind kind)
{
    switch (kind) {
    case RegionKind::Program:
        return "program memory";
    case RegionKind::Eeprom:
        return "EEPROM";
    case RegionKind::Configuration:
        return "configuration";
    case RegionKind::Id:
        return "ID locations";
    case RegionKind::BootloaderArea:
        return "bootloader area";
    case RegionKind::PastEnd:
        return "past the end of program memory";
    case RegionKind::Other:
        break;
    }
    return "other";
}

std::string wordsOf(RegionAction action, const RegionWording &wording)
{
    switch (action) {
    case RegionAction::Written:
        return "written";
    case RegionAction::NotWrittenNoEeprom:
        return "not written (" + wording.noEeprom + ")";
    case RegionAction::NotWrittenConfigWords:
        // The caller's phrase has to read on into "to write them", as allowBootloaderArea has to
        // read on into "to go on anyway".
        return "not written (" + wording.configWords + " to write them)";
    case RegionAction::NotWrittenNoMemory:
        return "not written (no such memory on the device)";
    case RegionAction::NotWrittenBootloader:
        return "not written (the bootloader's own block)";
    case RegionAction::Refused:
        return "refused (linked without the bootloader's offset)";
    case RegionAction::RefusedPastEnd:
        return "refused (built for a larger part)";
    case RegionAction::SentBootloaderArea:
        return "sent as the file has them (below the flash window)";
    case RegionAction::SentOutsideWindow:
        break;
    }
    return "sent as the file has them (outside the flash window)";
}

std::string address(std::uint64_t value)
{
    char text[24];
    // Six digits at least and more when needed: 4000 prints as 004000, 1D000000 in full. The
    // buffer holds the sixteen digits of the largest value.
    std::snprintf(text, sizeof text, "%.6llX", static_cast<unsigned long long>(value));
    return text;
}

std::string range(const FileRegion &region)
{
    return address(region.first) + "-" + address(region.last);
}

std::string bytesText(std::uint64_t bytes)
{
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// A word-addressed part is taken for the older mid-range, whose configuration
// space starts at word 0x2000, unless something of it lies above that: a file
// for a larger enhanced part is then let through rather than a real file refused.
std::uint64_t eightBitSpaceEnd(std::uint64_t perAddress, std::uint64_t programEnd,
                               const std::vector<MemoryArea> &areas)
{
    if (perAddress == 1)
        return PIC18_SPACE_END;
    // For any other width the end is unknown. Returning 0 keeps EightBitLayout from adding a
    // past-end area, so no file is refused on that ground.
    if (perAddress != 2)
        return 0;
    // Program memory ending at 4000 with configuration at byte 1000E counts as enhanced, and its
    // space ends at 10000. With configuration at 400E the space ends at 4000, where the memory
    // does, and nothing counts as past the end.
    const bool enhanced = programEnd > MIDRANGE_SPACE_END ||
                          std::any_of(areas.begin(), areas.end(),
                                      [](const MemoryArea &a) { return a.start >= ENHANCED_SPACE_END; });
    return enhanced ? ENHANCED_SPACE_END : MIDRANGE_SPACE_END;
}

} // namespace

std::vector<RegionKind> QueryRegionKinds(const ProtocolState &query)
{
    // A reply taken by position uses its first four rows only.
    static constexpr std::array<RegionKind, 4> byPosition{RegionKind::Program, RegionKind::Configuration,
                                                          RegionKind::Id, RegionKind::Eeprom};
    return typesReadAsAList(query) ? kindsByType(query)
                                   : std::vector<RegionKind>(byPosition.begin(), byPosition.end());
}

DeviceLayout EightBitLayout(const ProtocolState &query)
{
    // A reported 0 is read as 1; otherwise every length would scale to 0 and the layout would come
    // out empty.
    const std::uint64_t perAddress = std::max<std::uint64_t>(query.BYTESPERADDRESS, 1);
    const std::vector<RegionKind> kinds = QueryRegionKinds(query);
    DeviceLayout layout{LayoutProtocol::EightBit, {}};
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const std::uint64_t start = scaled(query.ADDRESS[k], perAddress);
        const std::uint64_t length = scaled(query.LENGTH[k], perAddress);
        // Rows of length 0 add no area, so area indexes need not match query rows.
        if (length > 0)
            layout.areas.push_back({kinds[k], start, start + length});
    }
    const auto program = std::find_if(layout.areas.begin(), layout.areas.end(),
                                      [](const MemoryArea &a) { return a.kind == RegionKind::Program; });
    // Without program memory there is nothing to measure the bootloader's block or the past-end
    // area from.
    if (program == layout.areas.end())
        return layout;
    // Copied, because the push_back calls below may reallocate the vector and leave the iterator
    // dangling.
    const MemoryArea memory = *program;
    // Below program memory lies the bootloader's own block.
    if (memory.start > 0)
        layout.areas.push_back({RegionKind::BootloaderArea, 0, memory.start});
    const std::uint64_t spaceEnd = eightBitSpaceEnd(perAddress, memory.end, layout.areas);
    // With one byte per address, a start of 1000 and a length of 7000, program memory is 1000 to
    // 8000, the bootloader's area 0 to 1000 and the past-end area 8000 to 200000.
    if (memory.end < spaceEnd)
        layout.areas.push_back({RegionKind::PastEnd, memory.end, spaceEnd});
    return layout;
}

DeviceLayout FramedLayout(std::uint64_t flashStart, std::uint64_t flashSize, int bits)
{
    DeviceLayout layout{bits == 32 ? LayoutProtocol::Framed32 : LayoutProtocol::Framed16, {}};
    if (flashSize > 0)
        layout.areas.push_back({RegionKind::Program, flashStart, flashStart + flashSize});
    // File addresses of a 32-bit part are measured from the start of its program flash, those of a
    // 16-bit part from 0.
    const std::uint64_t bootStart = bits == 32 ? PIC32_PROGRAM_FLASH : 0;
    if (flashStart > bootStart)
        layout.areas.push_back({RegionKind::BootloaderArea, bootStart, flashStart});
    // The last page of a 16-bit part holds its flash configuration words, which
    // a bootloader's window may leave out and a real file still carries.
    const std::uint64_t end = flashStart + flashSize + (bits == 32 ? 0 : FRAMED16_LAST_PAGE);
    const std::uint64_t spaceEnd = bits == 32 ? PIC32_FLASH_SPACE_END : FRAMED16_SPACE_END;
    // Bytes of a 16-bit file in the page right after the window fall into no area, so they become
    // Other and are sent rather than refused. A 32-bit window that ends below program flash gets
    // no past-end area, as that would begin outside the flash.
    if (flashSize > 0 && end >= bootStart && end < spaceEnd)
        layout.areas.push_back({RegionKind::PastEnd, end, spaceEnd});
    return layout;
}

std::vector<FileRegion> ClassifyFile(const std::vector<TDatarecord> &records, const DeviceLayout &layout)
{
    // Keyed by area index; the areas' count stands for Other.
    std::map<std::size_t, FileRegion> found;
    const auto areaOf = [&layout](std::uint64_t at) {
        // The areas a device named come before the derived ones, so a configuration area lying
        // inside the past-end span still claims its own bytes.
        for (std::size_t i = 0; i < layout.areas.size(); ++i) {
            if (at >= layout.areas[i].start && at < layout.areas[i].end)
                return i;
        }
        return layout.areas.size();
    };
    forEachDataRecord(records, [&](std::int64_t start, const TDatarecord &record) {
        // The clamp keeps a negative or oversized length from counting bytes a record cannot hold.
        const int length = std::clamp<int>(record.Length, 0, MAX_RECORD_DATA);
        for (int i = 0; i < length; ++i) {
            const auto at = static_cast<std::uint64_t>(start + i);
            const std::size_t area = areaOf(at);
            const RegionKind kind = area < layout.areas.size() ? layout.areas[area].kind : RegionKind::Other;
            // A new entry starts with this address at both ends and no bytes; an existing one is
            // left as it is. The lines below then serve both cases. Bytes at 100 to 103 and 200 to
            // 201 in one area give 100 to 201 with 6 bytes, so a range may have gaps, and an
            // address that occurs twice is counted twice.
            auto [entry, added] = found.try_emplace(area, FileRegion{kind, at, at, 0});
            FileRegion &region = entry->second;
            region.first = std::min(region.first, at);
            region.last = std::max(region.last, at);
            ++region.bytes;
        }
    });
    std::vector<FileRegion> regions;
    for (const auto &[area, region] : found)
        regions.push_back(region);
    // The map runs in area order, which is not address order: the bootloader's area is added after
    // program memory but lies below it.
    std::sort(regions.begin(), regions.end(),
              [](const FileRegion &a, const FileRegion &b) { return a.first < b.first; });
    return regions;
}

RegionAction ActionFor(const FileRegion &region, LayoutProtocol protocol, const RegionChoices &choices)
{
    const bool eightBit = protocol == LayoutProtocol::EightBit;
    switch (region.kind) {
    case RegionKind::Program:
        return RegionAction::Written;
    case RegionKind::Eeprom:
        return choices.writeEeprom ? RegionAction::Written : RegionAction::NotWrittenNoEeprom;
    case RegionKind::Configuration:
    case RegionKind::Id:
        return choices.writeConfigWords ? RegionAction::Written : RegionAction::NotWrittenConfigWords;
    case RegionKind::PastEnd:
        // No choice lifts this refusal, unlike the one for the bootloader's area.
        return RegionAction::RefusedPastEnd;
    case RegionKind::BootloaderArea:
        // A 16-bit file's reset vector and interrupt tables lie here by nature.
        if (protocol == LayoutProtocol::Framed16)
            return RegionAction::SentBootloaderArea;
        // Reached by 8-bit and 32-bit devices. Allowing the area lets the run go on, but only the
        // 32-bit device is sent these bytes; for an 8-bit one they are left out.
        if (!choices.allowBootloaderArea)
            return RegionAction::Refused;
        return eightBit ? RegionAction::NotWrittenBootloader : RegionAction::SentBootloaderArea;
    case RegionKind::Other:
        break;
    }
    return eightBit ? RegionAction::NotWrittenNoMemory : RegionAction::SentOutsideWindow;
}

std::string RegionKindName(RegionKind kind)
{
    // Underscored counterparts of the phrases in nameOf. A new kind needs its case in both
    // switches, or it comes out as "other".
    switch (kind) {
    case RegionKind::Program:
        return "program";
    case RegionKind::Eeprom:
        return "eeprom";
    case RegionKind::Configuration:
        return "configuration";
    case RegionKind::Id:
        return "id";
    case RegionKind::BootloaderArea:
        return "bootloader_area";
    case RegionKind::PastEnd:
        return "past_end";
    case RegionKind::Other:
        break;
    }
    return "other";
}

std::string RegionActionName(RegionAction action)
{
    // Has to stay in step with wordsOf: an action without a case here is reported as sent outside
    // the window.
    switch (action) {
    case RegionAction::Written:
        return "written";
    case RegionAction::NotWrittenNoEeprom:
        return "not_written_no_eeprom";
    case RegionAction::NotWrittenConfigWords:
        return "not_written_config_words";
    case RegionAction::NotWrittenNoMemory:
        return "not_written_no_memory";
    case RegionAction::NotWrittenBootloader:
        return "not_written_bootloader_area";
    case RegionAction::Refused:
        return "refused";
    case RegionAction::RefusedPastEnd:
        return "refused_past_end";
    case RegionAction::SentBootloaderArea:
        return "sent_bootloader_area";
    case RegionAction::SentOutsideWindow:
        break;
    }
    return "sent_outside_window";
}

std::string RegionLine(const FileRegion &region, RegionAction action, const RegionWording &wording)
{
    // Gives, for instance, "EEPROM F00000-F000FF: 256 bytes, written".
    return std::string(nameOf(region.kind)) + " " + range(region) + ": " + bytesText(region.bytes) + ", " +
           wordsOf(action, wording);
}

std::optional<std::string> PastEndRefusal(const std::vector<FileRegion> &regions)
{
    std::optional<FileRegion> past;
    for (const FileRegion &r : regions) {
        if (r.kind != RegionKind::PastEnd)
            continue;
        // Several past-end regions merge into one span from the lowest to the highest address,
        // with their byte counts added. 8000 to 80FF and 9000 to 90FF become 8000 to 90FF with 512
        // bytes.
        if (!past)
            past = r;
        else
            past = FileRegion{r.kind, std::min(past->first, r.first), std::max(past->last, r.last),
                              past->bytes + r.bytes};
    }
    if (!past)
        return std::nullopt;
    return "the file has " + bytesText(past->bytes) + " past the end of program memory (" + range(*past) +
           "): it was built for a larger part";
}

std::optional<std::string> BootloaderAreaRefusal(const std::vector<FileRegion> &regions,
                                                 const DeviceLayout &layout, const RegionChoices &choices,
                                                 const RegionWording &wording)
{
    // Asking ActionFor keeps this message in agreement with the reported action. Past-end regions
    // have a refusal of their own and do not match. Only the first match is named, which is the
    // lowest when the regions come from ClassifyFile.
    const auto refused = std::find_if(regions.begin(), regions.end(), [&](const FileRegion &r) {
        return ActionFor(r, layout.protocol, choices) == RegionAction::Refused;
    });
    if (refused == regions.end())
        return std::nullopt;
    const auto program = std::find_if(layout.areas.begin(), layout.areas.end(),
                                      [](const MemoryArea &a) { return a.kind == RegionKind::Program; });
    const bool eightBit = layout.protocol == LayoutProtocol::EightBit;
    std::string line = "File refused: " + range(*refused) + " (" + std::to_string(refused->bytes) +
                       (refused->bytes == 1 ? " byte)" : " bytes)") +
                       " lies in the bootloader's area below " +
                       (eightBit ? "program memory" : "the flash window");
    // A framed layout with a flash size of 0 can have a bootloader's area but no program area; the
    // message then leaves out the address.
    if (program != layout.areas.end())
        line += " (" + address(program->start) + ")";
    return line + ": link the application for the bootloader's offset (" + wording.allowBootloaderArea +
           " to go on anyway)";
}

} // namespace loader
