#pragma once
// Sorts the data of a loaded file into the memory regions of the device it is
// meant for, before anything is sent: which bytes go to program memory, which
// to EEPROM, configuration or ID locations, which lie in the bootloader's own
// area, which past the end of its program memory (a file for a larger part) and
// which nowhere the device takes data. Each region with data gets one
// log line saying what the run does with it, the same in the window and on the
// command line.
#include "loader/FirmwareImage.h"
#include "loader/ProtocolState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loader {

// PastEnd: above the end of program memory, where a larger part of the same
// family has program memory and this one has nothing.
enum class RegionKind { Program, Eeprom, Configuration, Id, BootloaderArea, PastEnd, Other };

// [start, end) in the file's byte addresses.
struct MemoryArea {
    RegionKind kind = RegionKind::Other;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

enum class LayoutProtocol { EightBit, Framed16, Framed32 };

// The device's memory as it described itself, then the program space of its
// family above its program memory (PastEnd). An address takes the kind of the
// first area that holds it; an address in none is Other.
struct DeviceLayout {
    LayoutProtocol protocol = LayoutProtocol::EightBit;
    std::vector<MemoryArea> areas;
};

// Program flash of a PIC32 starts here (physical address); a framed 32-bit
// bootloader keeps the part of it below its window.
constexpr std::uint64_t PIC32_PROGRAM_FLASH = 0x1D000000;

// What each region of the 8-bit query reply is, by index, up to the end of the
// list: the one decoding of the reply that every operation uses. The type bytes
// are taken when they read as a type list (program memory first, each a known
// type, up to the end marker); otherwise the first four regions go by position:
// program memory, configuration, ID, EEPROM. Of several configuration-type
// regions the lowest is the ID locations.
std::vector<RegionKind> QueryRegionKinds(const ProtocolState &query);

// From the 8-bit query reply. The type bytes are taken when they read as a
// type list (program memory first, each a known type, up to the end marker);
// otherwise the regions go by position: program memory, configuration, ID,
// EEPROM. Of several configuration-type regions the lowest is the ID locations.
// Below program memory is the bootloader's block. Device addresses become
// file addresses by the reported bytes per address. Past the end of program
// memory up to where the family's configuration space starts: a PIC18 (one byte
// per address) up to its ID locations at 0x200000; a word-addressed part up to
// 0x10000 (word 0x8000, the enhanced mid-range's configuration space), or only
// up to 0x4000 (word 0x2000, where the older mid-range keeps ID, configuration
// and EEPROM) unless its program memory or a region it described lies beyond.
DeviceLayout EightBitLayout(const ProtocolState &query);

// From the framed boot-info window (file byte addresses, as the HEX file counts
// them): inside it is program memory; below it the bootloader's area (a 32-bit
// device: program flash from PIC32_PROGRAM_FLASH up to the window; a 16-bit one:
// everything from 0); past its end up to FRAMED16_SPACE_END or PIC32_FLASH_SPACE_END,
// past the end (a 16-bit part: a page after it, FRAMED16_LAST_PAGE); the rest is Other.
DeviceLayout FramedLayout(std::uint64_t flashStart, std::uint64_t flashSize, int bits);

// Of a 16-bit part, in file bytes: the largest erase page (1024 instructions).
constexpr std::uint64_t FRAMED16_LAST_PAGE = 0x1000;

// A 16-bit part's auxiliary flash and dsPIC30 EEPROM start here (word 0x7FC000);
// its configuration words lie higher still (0x1F00000, word 0xF80000).
constexpr std::uint64_t FRAMED16_SPACE_END = 0xFF8000;
// The end of a PIC32's physical program flash space; boot flash and the
// configuration words lie above (from 0x1FC00000).
constexpr std::uint64_t PIC32_FLASH_SPACE_END = 0x1F800000;

// The file's data in one area: lowest and highest address holding data, and
// how many data bytes the records put there.
struct FileRegion {
    RegionKind kind = RegionKind::Other;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t bytes = 0;
};

// One entry per device area holding data (all Other bytes in one), by address.
std::vector<FileRegion> ClassifyFile(const std::vector<TDatarecord> &records, const DeviceLayout &layout);

// What the user chose for this run.
struct RegionChoices {
    bool writeEeprom = true;
    bool writeConfigWords = false;
    bool allowBootloaderArea = false;
};

enum class RegionAction {
    Written,
    NotWrittenNoEeprom,    // --no-eeprom
    NotWrittenConfigWords, // configuration and ID without --config-words
    NotWrittenNoMemory,    // 8-bit: no region of the device holds it
    NotWrittenBootloader,  // 8-bit, overlap allowed: the device takes nothing there
    Refused,               // the file was linked without the bootloader's offset
    RefusedPastEnd,        // the file was built for a larger part
    SentBootloaderArea,    // framed: the records go as the file has them
    SentOutsideWindow,     // framed: the records go as the file has them
};

RegionAction ActionFor(const FileRegion &region, LayoutProtocol protocol, const RegionChoices &choices);

// How the front end names the choices a line tells the user to change: the
// command line's options unless a front end says otherwise.
struct RegionWording {
    std::string configWords = "--config-words";
    std::string allowBootloaderArea = "--allow-bootloader-area";
    std::string noEeprom = "--no-eeprom";
};

// Names for a machine reader (the command line's --json): "eeprom", "written".
std::string RegionKindName(RegionKind kind);
std::string RegionActionName(RegionAction action);

// "EEPROM F00000-F0000B: 12 bytes, written"; "... not written (--no-eeprom)"
std::string RegionLine(const FileRegion &region, RegionAction action, const RegionWording &wording);

// The line that refuses a file with data past the end of program memory;
// nothing when it has none. No choice overrides it: the code that lies there
// would never reach the device, and the run would still end well.
std::optional<std::string> PastEndRefusal(const std::vector<FileRegion> &regions);

// The line that refuses the file, naming the range in the bootloader's area and
// the choice that lets it go; nothing when the run may go on.
std::optional<std::string> BootloaderAreaRefusal(const std::vector<FileRegion> &regions,
                                                 const DeviceLayout &layout, const RegionChoices &choices,
                                                 const RegionWording &wording);

} // namespace loader
