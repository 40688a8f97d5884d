#pragma once
// Sorts the data of a loaded file into the memory regions of the device it is
// meant for, before anything is sent: which bytes go to program memory, which
// to EEPROM, configuration or ID locations, which lie in the bootloader's own
// area and which nowhere the device takes data. Each region with data gets one
// log line saying what the run does with it, the same in the window and on the
// command line.
#include "loader/FirmwareImage.h"
#include "loader/ProtocolState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loader {

enum class RegionKind { Program, Eeprom, Configuration, Id, BootloaderArea, Other };

// [start, end) in the file's byte addresses.
struct MemoryArea {
    RegionKind kind = RegionKind::Other;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

enum class LayoutProtocol { EightBit, Framed16, Framed32 };

// The device's memory as it described itself. An address takes the kind of the
// first area that holds it; an address in none is Other.
struct DeviceLayout {
    LayoutProtocol protocol = LayoutProtocol::EightBit;
    std::vector<MemoryArea> areas;
};

// Program flash of a PIC32 starts here (physical address); a framed 32-bit
// bootloader keeps the part of it below its window.
constexpr std::uint64_t PIC32_PROGRAM_FLASH = 0x1D000000;

// From the 8-bit query reply. The type bytes are taken when they read as a
// type list (program memory first, each a known type, up to the end marker);
// otherwise the regions go by position: program memory, configuration, ID,
// EEPROM. Of several configuration-type regions the lowest is the ID locations.
// Below program memory is the bootloader's block. Device addresses become
// file addresses by the reported bytes per address.
DeviceLayout EightBitLayout(const ProtocolState &query);

// From the framed boot-info window: inside it is program memory; below it the
// bootloader's area (a 32-bit device: program flash from PIC32_PROGRAM_FLASH up
// to the window; a 16-bit one: everything from 0); the rest is Other.
DeviceLayout FramedLayout(std::uint64_t flashStart, std::uint64_t flashSize, int bits);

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

// The line that refuses the file, naming the range in the bootloader's area and
// the choice that lets it go; nothing when the run may go on.
std::optional<std::string> BootloaderAreaRefusal(const std::vector<FileRegion> &regions,
                                                 const DeviceLayout &layout, const RegionChoices &choices,
                                                 const RegionWording &wording);

} // namespace loader
