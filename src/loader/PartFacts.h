#pragma once
// What an 8-bit board cannot say about itself: which bits of its configuration
// and ID bytes exist. A bit the part lacks reads 0 whatever was written, and so
// does a bit of a write the device ignored; only the part's facts tell them
// apart. Generated from gputils into part-facts.csv (gen_part_facts.py), kept
// in the tree; constant data, safe to read from any thread.
#include "loader/FileRegions.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace loader {

// One byte at its file byte address (a word-addressed part's word W is bytes
// 2W and 2W+1), and the bits of it the part has.
struct FactByte {
    std::uint32_t address = 0;
    std::uint8_t implemented = 0;
};

struct PartFacts {
    std::string_view name;            // as the device table writes it, upper case
    std::span<const FactByte> id;     // the ID locations, by address
    std::span<const FactByte> config; // by address; a byte the part lacks is not listed
};

// Every part gputils knows among the 8-bit rows of the device table, by name.
extern const std::span<const PartFacts> PART_FACTS;

// Any letter case. A revision row of the device table (PIC18F4550r2) finds its
// part. Null for a part without facts.
const PartFacts *FindPartFacts(std::string_view partName);

// A device address and how many bytes to read there (one byte per address on
// the parts this is known for, so also the file's byte address).
struct DeviceIdRead {
    std::uint32_t address = 0;
    std::uint8_t size = 0;
};

// DEVID1 and DEVID2 of a PIC18, which the 8-bit query reply does not carry.
constexpr DeviceIdRead PIC18_DEVICE_ID{0x3FFFFE, 2};

// Where to read the device id of the board a layout describes: PIC18_DEVICE_ID
// when its regions lie in a PIC18's byte addresses (configuration 0x300000, ID
// 0x200000, EEPROM 0xF00000: no word-addressed part reaches there); nothing
// for any other board.
std::optional<DeviceIdRead> DeviceIdLocation(const DeviceLayout &layout);

// The PIC18 part whose id the two bytes read there (DEVID1, DEVID2) carry, as
// the device table names it. The table holds ids with their revision bits 0
// (apart from a few revision rows); a part keeps its revision in the low 5 bits
// of DEVID1, some families in the low 4, so the id is looked up as read, then
// without 4, then without 5 revision bits. Only PIC18 rows count: ids collide
// across families. Nothing for an unknown id, an erased or absent one (FFFF,
// 0000), or not two bytes.
std::optional<std::string> PartOfDeviceId(std::span<const std::uint8_t> bytes);

} // namespace loader
