// The file's data sorted into the device's regions before anything is sent, the
// line each region gets, and the refusal of a file linked over the bootloader.
#include "HexTestFiles.h"
#include "support/HexRecords.h"
#include "support/ToolchainFirmware.h"

#include "loader/BootProtocol.h"
#include "loader/FileRegions.h"
#include "loader/RegionBlocks.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using loader::DeviceLayout;
using loader::FileRegion;
using loader::LayoutProtocol;
using loader::MemoryArea;
using loader::RegionAction;
using loader::RegionChoices;
using loader::RegionKind;
using testsupport::storedRecord;

constexpr std::uint8_t P = loader::TYPEPROGRAMMEMORY, E = loader::TYPEEEPROM, C = loader::TYPECONFIGWORDS,
                       END = loader::TYPEENDOFTYPELIST;

std::string describe(const std::vector<MemoryArea> &areas)
{
    std::ostringstream out;
    out << std::hex;
    for (const MemoryArea &a : areas)
        out << static_cast<int>(a.kind) << ":" << a.start << "-" << a.end << " ";
    return out.str();
}

loader::ProtocolState queryReply(std::array<std::uint8_t, 6> types, std::array<std::uint32_t, 6> addresses,
                                 std::array<std::uint32_t, 6> lengths, std::uint8_t bytesPerAddress = 1)
{
    loader::ProtocolState query;
    query.BYTESPERADDRESS = bytesPerAddress;
    query.TYPE = types;
    query.ADDRESS = addresses;
    query.LENGTH = lengths;
    return query;
}

// The simulated PIC18F4550's reply: program, configuration, ID, EEPROM, end.
loader::ProtocolState pic18Query()
{
    return queryReply({P, C, C, E, END, 0}, {0x1000, 0x300000, 0x200000, 0xF00000, 0, 0},
                      {0x7000, 14, 8, 256, 0, 0});
}

struct LayoutRow {
    const char *name;
    loader::ProtocolState query;
    std::vector<MemoryArea> areas;
};

class EightBitLayoutTest : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(EightBitLayoutTest, TakesTypesWhenTheyReadAsAListOtherwisePositions)
{
    const LayoutRow &row = GetParam();
    const DeviceLayout layout = loader::EightBitLayout(row.query);
    EXPECT_EQ(layout.protocol, LayoutProtocol::EightBit);
    EXPECT_EQ(describe(layout.areas), describe(row.areas));
}

const MemoryArea pic18Boot{RegionKind::BootloaderArea, 0, 0x1000};
// A larger PIC18's program memory; its ID locations start at 0x200000.
const MemoryArea pic18PastEnd{RegionKind::PastEnd, 0x8000, 0x200000};

INSTANTIATE_TEST_SUITE_P(
    QueryReplies, EightBitLayoutTest,
    ::testing::Values(
        LayoutRow{"typesAsThePic18ReportsThem",
                  pic18Query(),
                  {{RegionKind::Program, 0x1000, 0x8000},
                   {RegionKind::Configuration, 0x300000, 0x30000E},
                   {RegionKind::Id, 0x200000, 0x200008},
                   {RegionKind::Eeprom, 0xF00000, 0xF00100},
                   pic18Boot,
                   pic18PastEnd}},
        // EEPROM second: the position alone would call it configuration.
        LayoutRow{"typesInAnotherOrder",
                  queryReply({P, E, C, END, 0, 0}, {0x1000, 0xF00000, 0x300000, 0, 0, 0},
                             {0x7000, 256, 14, 0, 0, 0}),
                  {{RegionKind::Program, 0x1000, 0x8000},
                   {RegionKind::Eeprom, 0xF00000, 0xF00100},
                   {RegionKind::Configuration, 0x300000, 0x30000E},
                   pic18Boot,
                   pic18PastEnd}},
        LayoutRow{"typesNotFilledInGoByPosition",
                  queryReply({0, 0, 0, 0, 0, 0}, {0x1000, 0x300000, 0x200000, 0xF00000, 0, 0},
                             {0x7000, 14, 8, 256, 0, 0}),
                  {{RegionKind::Program, 0x1000, 0x8000},
                   {RegionKind::Configuration, 0x300000, 0x30000E},
                   {RegionKind::Id, 0x200000, 0x200008},
                   {RegionKind::Eeprom, 0xF00000, 0xF00100},
                   pic18Boot,
                   pic18PastEnd}},
        LayoutRow{"anUnknownTypeByteGoesByPosition",
                  queryReply({P, C, 7, E, END, 0}, {0x1000, 0x300000, 0x200000, 0xF00000, 0, 0},
                             {0x7000, 14, 8, 256, 0, 0}),
                  {{RegionKind::Program, 0x1000, 0x8000},
                   {RegionKind::Configuration, 0x300000, 0x30000E},
                   {RegionKind::Id, 0x200000, 0x200008},
                   {RegionKind::Eeprom, 0xF00000, 0xF00100},
                   pic18Boot,
                   pic18PastEnd}},
        // Word-addressed parts report device addresses; the file has byte addresses.
        // Configuration at word 0x2007: the older mid-range, whose program space ends at word 0x2000.
        LayoutRow{
            "twoBytesPerAddress",
            queryReply({P, C, END, 0, 0, 0}, {0x800, 0x2007, 0, 0, 0, 0}, {0x1800, 1, 0, 0, 0, 0}, 2),
            {{RegionKind::Program, 0x1000, 0x4000}, {RegionKind::Configuration, 0x400E, 0x4010}, pic18Boot}},
        // Configuration at word 0x8007: an enhanced mid-range part, whose larger siblings reach word 0x8000.
        LayoutRow{"twoBytesPerAddressEnhanced",
                  queryReply({P, C, END, 0, 0, 0}, {0x800, 0x8007, 0, 0, 0, 0}, {0x1800, 2, 0, 0, 0, 0}, 2),
                  {{RegionKind::Program, 0x1000, 0x4000},
                   {RegionKind::Configuration, 0x1000E, 0x10012},
                   pic18Boot,
                   {RegionKind::PastEnd, 0x4000, 0x10000}}},
        // Nothing tells the older mid-range from the enhanced one: words 0x2000 on may be configuration.
        LayoutRow{"twoBytesPerAddressProgramOnly",
                  queryReply({P, END, 0, 0, 0, 0}, {0x800, 0, 0, 0, 0, 0}, {0x1000, 0, 0, 0, 0, 0}, 2),
                  {{RegionKind::Program, 0x1000, 0x3000}, pic18Boot, {RegionKind::PastEnd, 0x3000, 0x4000}}},
        LayoutRow{"programMemoryFromZeroLeavesNoBootloaderArea",
                  queryReply({P, END, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0x8000, 0, 0, 0, 0, 0}),
                  {{RegionKind::Program, 0, 0x8000}, pic18PastEnd}},
        LayoutRow{"emptyRegionsAreLeftOut",
                  queryReply({P, C, C, E, END, 0}, {0x1000, 0x300000, 0x200000, 0xF00000, 0, 0},
                             {0x7000, 14, 0, 0, 0, 0}),
                  {{RegionKind::Program, 0x1000, 0x8000},
                   {RegionKind::Configuration, 0x300000, 0x30000E},
                   pic18Boot,
                   pic18PastEnd}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- sorting records into regions --------------------------------------------------

std::string describe(const std::vector<FileRegion> &regions)
{
    std::ostringstream out;
    out << std::hex;
    for (const FileRegion &r : regions)
        out << static_cast<int>(r.kind) << ":" << r.first << "-" << r.last << "=" << std::dec << r.bytes
            << std::hex << " ";
    return out.str();
}

std::vector<loader::TDatarecord> records(std::initializer_list<std::pair<std::uint32_t, std::size_t>> data)
{
    std::vector<loader::TDatarecord> out;
    for (const auto &[address, count] : data) {
        out.push_back(storedRecord(
            0x04, 0, {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)}));
        out.push_back(
            storedRecord(0x00, static_cast<std::uint16_t>(address), std::vector<std::uint8_t>(count, 0x5A)));
    }
    return out;
}

struct ClassifyRow {
    const char *name;
    DeviceLayout layout;
    std::vector<loader::TDatarecord> records;
    std::vector<FileRegion> regions;
};

class ClassifyTest : public ::testing::TestWithParam<ClassifyRow> {};

TEST_P(ClassifyTest, EveryDataByteLandsInExactlyOneRegion)
{
    const ClassifyRow &row = GetParam();
    EXPECT_EQ(describe(loader::ClassifyFile(row.records, row.layout)), describe(row.regions));
}

const DeviceLayout pic18 = loader::EightBitLayout(pic18Query());
const DeviceLayout pic24 = loader::FramedLayout(0x3000, 0x53000, 16);
const DeviceLayout pic32 = loader::FramedLayout(0x1D005000, 0x7B000, 32);

INSTANTIATE_TEST_SUITE_P(
    Files, ClassifyTest,
    ::testing::Values(
        ClassifyRow{"pic18EveryRegionByAddress",
                    pic18,
                    records({{0x1000, 16}, {0x1010, 16}, {0x300000, 12}, {0x200000, 2}, {0xF00000, 12}}),
                    {{RegionKind::Program, 0x1000, 0x101F, 32},
                     {RegionKind::Id, 0x200000, 0x200001, 2},
                     {RegionKind::Configuration, 0x300000, 0x30000B, 12},
                     {RegionKind::Eeprom, 0xF00000, 0xF0000B, 12}}},
        // One record across the start of program memory, another past its end.
        ClassifyRow{"pic18RecordsSplitAtRegionEdges",
                    pic18,
                    records({{0x0FF8, 16}, {0x7FF8, 16}, {0x30000C, 4}}),
                    {{RegionKind::BootloaderArea, 0x0FF8, 0x0FFF, 8},
                     {RegionKind::Program, 0x1000, 0x7FFF, 16},
                     {RegionKind::PastEnd, 0x8000, 0x8007, 8},
                     {RegionKind::Configuration, 0x30000C, 0x30000D, 2},
                     {RegionKind::Other, 0x30000E, 0x30000F, 2}}},
        // A 16-bit file's reset vector and interrupt tables sit below the window;
        // its configuration words far above, beyond the program space, or in
        // the last page, which the window may leave out.
        ClassifyRow{"pic24VectorsBelowTheWindow",
                    pic24,
                    records({{0x0000, 8}, {0x0008, 16}, {0x3000, 16}, {0x56FF8, 8}, {0x57000, 8}, {0x1F00000, 4}}),
                    {{RegionKind::BootloaderArea, 0x0000, 0x0017, 24},
                     {RegionKind::Program, 0x3000, 0x300F, 16},
                     {RegionKind::Other, 0x56FF8, 0x1F00003, 12},
                     {RegionKind::PastEnd, 0x57000, 0x57007, 8}}},
        ClassifyRow{"pic32BelowTheWindowInsideProgramFlash",
                    pic32,
                    records({{0x1D004FF8, 16}, {0x1FC02FF0, 16}, {0x00000000, 4}}),
                    {{RegionKind::Other, 0x0, 0x1FC02FFF, 20},
                     {RegionKind::BootloaderArea, 0x1D004FF8, 0x1D004FFF, 8},
                     {RegionKind::Program, 0x1D005000, 0x1D005007, 8}}},
        ClassifyRow{"noDataNoRegions", pic32, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- what the run does, in words ---------------------------------------------------

// The command line's words; a window names its own controls.
const loader::RegionWording CommandLine{};
const loader::RegionWording Window{"the config words option", "the bootloader area option",
                                   "the no EEPROM option"};

struct LineRow {
    const char *name;
    LayoutProtocol protocol;
    FileRegion region;
    RegionChoices choices;
    const char *line;
};

class RegionLineTest : public ::testing::TestWithParam<LineRow> {};

TEST_P(RegionLineTest, NamesTheRegionItsRangeItsBytesAndWhatTheRunDoes)
{
    const LineRow &row = GetParam();
    EXPECT_EQ(loader::RegionLine(row.region, loader::ActionFor(row.region, row.protocol, row.choices), CommandLine),
              row.line);
}

const FileRegion eeprom{RegionKind::Eeprom, 0xF00000, 0xF0000B, 12};
const FileRegion config{RegionKind::Configuration, 0x300000, 0x30000D, 12};
const FileRegion ids{RegionKind::Id, 0x200000, 0x200001, 2};
const FileRegion low{RegionKind::BootloaderArea, 0x0000, 0x002B, 44};
const FileRegion devcfg{RegionKind::Other, 0x1FC02FF0, 0x1FC02FFF, 16};
const RegionChoices defaults{};
const RegionChoices noEeprom{.writeEeprom = false};
const RegionChoices configWords{.writeConfigWords = true};
const RegionChoices overlap{.allowBootloaderArea = true};
constexpr auto Eight = LayoutProtocol::EightBit, F16 = LayoutProtocol::Framed16,
               F32 = LayoutProtocol::Framed32;

INSTANTIATE_TEST_SUITE_P(
    Choices, RegionLineTest,
    ::testing::Values(
        LineRow{"program",
                Eight,
                {RegionKind::Program, 0x1000, 0x1043, 50},
                defaults,
                "program memory 001000-001043: 50 bytes, written"},
        LineRow{"eeprom", Eight, eeprom, defaults, "EEPROM F00000-F0000B: 12 bytes, written"},
        LineRow{"eepromSkipped", Eight, eeprom, noEeprom,
                "EEPROM F00000-F0000B: 12 bytes, not written (--no-eeprom)"},
        LineRow{"configuration", Eight, config, defaults,
                "configuration 300000-30000D: 12 bytes, not written (--config-words to write them)"},
        LineRow{"configurationAsked", Eight, config, configWords,
                "configuration 300000-30000D: 12 bytes, written"},
        LineRow{"idLocations", Eight, ids, defaults,
                "ID locations 200000-200001: 2 bytes, not written (--config-words to write them)"},
        LineRow{"idLocationsAsked", Eight, ids, configWords, "ID locations 200000-200001: 2 bytes, written"},
        LineRow{"eightBitBootloaderArea", Eight, low, defaults,
                "bootloader area 000000-00002B: 44 bytes, refused (linked without the bootloader's offset)"},
        LineRow{"eightBitBootloaderAreaAllowed", Eight, low, overlap,
                "bootloader area 000000-00002B: 44 bytes, not written (the bootloader's own block)"},
        LineRow{
            "sixteenBitVectors", F16, low, defaults,
            "bootloader area 000000-00002B: 44 bytes, sent as the file has them (below the flash window)"},
        LineRow{
            "thirtyTwoBitBelowTheWindow",
            F32,
            {RegionKind::BootloaderArea, 0x1D000000, 0x1D00002F, 48},
            defaults,
            "bootloader area 1D000000-1D00002F: 48 bytes, refused (linked without the bootloader's offset)"},
        LineRow{"thirtyTwoBitBelowTheWindowAllowed",
                F32,
                {RegionKind::BootloaderArea, 0x1D000000, 0x1D00002F, 48},
                overlap,
                "bootloader area 1D000000-1D00002F: 48 bytes, sent as the file has them (below the flash "
                "window)"},
        LineRow{"pic32ConfigurationWords", F32, devcfg, defaults,
                "other 1FC02FF0-1FC02FFF: 16 bytes, sent as the file has them (outside the flash window)"},
        LineRow{"eightBitNowhere",
                Eight,
                {RegionKind::Other, 0x300010, 0x300010, 1},
                defaults,
                "other 300010-300010: 1 byte, not written (no such memory on the device)"},
        LineRow{"pastTheEnd",
                Eight,
                {RegionKind::PastEnd, 0x8000, 0x800F, 16},
                defaults,
                "past the end of program memory 008000-00800F: 16 bytes, refused (built for a larger part)"},
        LineRow{"pastTheEndWhateverIsAllowed",
                F32,
                {RegionKind::PastEnd, 0x1D080000, 0x1D08002F, 48},
                RegionChoices{.writeConfigWords = true, .allowBootloaderArea = true},
                "past the end of program memory 1D080000-1D08002F: 48 bytes, refused (built for a larger "
                "part)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RegionLine, NamesTheFrontEndsOwnControls)
{
    EXPECT_EQ(loader::RegionLine(eeprom, RegionAction::NotWrittenNoEeprom, Window),
              "EEPROM F00000-F0000B: 12 bytes, not written (the no EEPROM option)");
    EXPECT_EQ(loader::RegionLine(config, RegionAction::NotWrittenConfigWords, Window),
              "configuration 300000-30000D: 12 bytes, not written (the config words option to write them)");
}

// --- refusing a file linked over the bootloader ------------------------------------

TEST(BootloaderAreaRefusal, NamesTheRangeAndHowToLinkUnlessOverlapIsAllowed)
{
    const std::vector<FileRegion> eightBit{low, {RegionKind::Program, 0x1000, 0x100F, 16}};
    EXPECT_EQ(loader::BootloaderAreaRefusal(eightBit, pic18, defaults, CommandLine),
              "File refused: 000000-00002B (44 bytes) lies in the bootloader's area below program memory "
              "(001000): link the application for the bootloader's offset (--allow-bootloader-area to go on "
              "anyway)");
    EXPECT_EQ(loader::BootloaderAreaRefusal(eightBit, pic18, overlap, CommandLine), std::nullopt);

    const std::vector<FileRegion> thirtyTwo{{RegionKind::BootloaderArea, 0x1D000000, 0x1D00002F, 48}, devcfg};
    EXPECT_EQ(
        loader::BootloaderAreaRefusal(thirtyTwo, pic32, defaults, CommandLine),
        "File refused: 1D000000-1D00002F (48 bytes) lies in the bootloader's area below the flash window "
        "(1D005000): link the application for the bootloader's offset (--allow-bootloader-area to go on "
        "anyway)");
    EXPECT_EQ(loader::BootloaderAreaRefusal(thirtyTwo, pic32, overlap, CommandLine), std::nullopt);

    EXPECT_EQ(loader::BootloaderAreaRefusal(thirtyTwo, pic32, defaults, Window).value_or(""),
              "File refused: 1D000000-1D00002F (48 bytes) lies in the bootloader's area below the flash window "
              "(1D005000): link the application for the bootloader's offset (the bootloader area option to go "
              "on anyway)");

    EXPECT_EQ(loader::BootloaderAreaRefusal({low}, pic24, defaults, CommandLine), std::nullopt)
        << "16-bit: named, not refused";
    EXPECT_EQ(loader::BootloaderAreaRefusal({eeprom, config, devcfg}, pic18, defaults, CommandLine), std::nullopt);
}

// --- refusing a file built for a larger part ---------------------------------------

TEST(PastEndRefusal, DataBeyondProgramMemoryIsRefusedKnownAreasOfTheFamilyAreNot)
{
    // An enhanced mid-range part that described its configuration words (word 0x8007).
    const DeviceLayout pic16 = loader::EightBitLayout(
        queryReply({P, C, END, 0, 0, 0}, {0x800, 0x8007, 0, 0, 0, 0}, {0x1800, 2, 0, 0, 0, 0}, 2));
    // An older mid-range part of 8K words that described only its program memory.
    const DeviceLayout pic16Older = loader::EightBitLayout(
        queryReply({P, END, 0, 0, 0, 0}, {0x800, 0, 0, 0, 0, 0}, {0x1800, 0, 0, 0, 0, 0}, 2));
    struct Row {
        const char *name;
        DeviceLayout layout;
        std::vector<loader::TDatarecord> records;
        std::optional<std::string> line;
    };
    const Row rows[] = {
        {"pic18 file for a larger part", pic18, records({{0x7FF0, 32}}),
         "the file has 16 bytes past the end of program memory (008000-00800F): it was built for a larger "
         "part"},
        {"pic32 file for a larger part", pic32, records({{0x1D07FFF0, 32}, {0x1D080010, 32}}),
         "the file has 48 bytes past the end of program memory (1D080000-1D08002F): it was built for a "
         "larger "
         "part"},
        {"pic24 file for a larger part", pic24, records({{0x55FFC, 4}, {0x60000, 1}}),
         "the file has 1 byte past the end of program memory (060000-060000): it was built for a larger "
         "part"},
        {"pic16 file for a larger part", pic16, records({{0x3FF0, 32}}),
         "the file has 16 bytes past the end of program memory (004000-00400F): it was built for a larger "
         "part"},
        {"pic18 ID, configuration, device id and EEPROM", pic18,
         records(
             {{0x1000, 16}, {0x200000, 8}, {0x300000, 16}, {0x3FFFFE, 2}, {0xF00000, 16}, {0xF003F0, 16}}),
         std::nullopt},
        {"pic18 data elsewhere above program space", pic18, records({{0x200008, 8}, {0x310000, 4}}),
         std::nullopt},
        {"pic32 boot flash and DEVCFG", pic32,
         records({{0x1D005000, 16}, {0x1FC00000, 16}, {0x1FC02FF0, 16}}), std::nullopt},
        // Configuration words (word 0xF80000), dsPIC30 EEPROM (word 0x7FF000), auxiliary flash (word
        // 0x7FC000).
        {"pic24 configuration words, EEPROM and auxiliary flash", pic24,
         records({{0x3000, 16}, {0x1F00000, 24}, {0xFFE000, 32}, {0xFF8000, 16}}), std::nullopt},
        {"pic16 ID, configuration and EEPROM", pic16, records({{0x10000, 8}, {0x1000E, 4}, {0x1E000, 16}}),
         std::nullopt},
        {"older pic16 ID, configuration and EEPROM", pic16Older,
         records({{0x4000, 8}, {0x400E, 2}, {0x4200, 16}}), std::nullopt},
    };
    for (const Row &row : rows) {
        const auto regions = loader::ClassifyFile(row.records, row.layout);
        EXPECT_EQ(loader::PastEndRefusal(regions), row.line) << row.name << ": " << describe(regions);
        EXPECT_EQ(loader::BootloaderAreaRefusal(regions, row.layout, overlap, CommandLine), std::nullopt) << row.name;
    }
}

// --- the blocks that carry a region's bytes ----------------------------------------

std::vector<loader::TDatarecord> dataAt(std::uint32_t address, const std::vector<std::uint8_t> &bytes)
{
    return {
        storedRecord(0x04, 0,
                     {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)}),
        storedRecord(0x00, static_cast<std::uint16_t>(address), bytes)};
}

std::vector<loader::TDatarecord> join(std::initializer_list<std::vector<loader::TDatarecord>> parts)
{
    std::vector<loader::TDatarecord> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string describe(const std::vector<loader::DataBlock> &blocks)
{
    std::ostringstream out;
    out << std::hex;
    for (const loader::DataBlock &b : blocks) {
        out << b.address << ":";
        for (std::uint8_t v : b.bytes)
            out << int{v} << ",";
        out << " ";
    }
    return out.str();
}

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t from = 0)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

TEST(FileBlocks, RunsOfTheFileInsideTheRegionNoLongerThanABlock)
{
    struct Row {
        const char *name;
        std::vector<loader::TDatarecord> records;
        std::uint64_t start, end;
        std::size_t maxBlock;
        std::vector<loader::DataBlock> blocks;
    };
    const Row rows[] = {
        {"a hole ends a block",
         join({dataAt(0xF00000, {1, 2, 3, 4}), dataAt(0xF00008, {9, 10})}),
         0xF00000,
         0xF00100,
         32,
         {{0xF00000, {1, 2, 3, 4}}, {0xF00008, {9, 10}}}},
        {"a long run is cut at the block size",
         join({dataAt(0xF00000, counting(40)), dataAt(0xF00028, counting(30, 40))}),
         0xF00000,
         0xF00100,
         32,
         {{0xF00000, counting(32)}, {0xF00020, counting(32, 32)}, {0xF00040, counting(6, 64)}}},
        {"only the region's bytes",
         join({dataAt(0x30000C, {0xC, 0xD, 0xE, 0xF}), dataAt(0x200000, {1})}),
         0x300000,
         0x30000E,
         32,
         {{0x30000C, {0xC, 0xD}}}},
        {"the later record wins",
         join({dataAt(0x200000, {1, 2}), dataAt(0x200001, {7})}),
         0x200000,
         0x200008,
         32,
         {{0x200000, {1, 7}}}},
        {"no data in the region", dataAt(0x1000, {1}), 0xF00000, 0xF00100, 32, {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(describe(loader::FileBlocks(row.records, row.start, row.end, row.maxBlock)),
                  describe(row.blocks))
            << row.name;
}

// --- files from real toolchains -----------------------------------------------------

class ToolchainRegions : public hextest::ImageTest {
protected:
    std::vector<FileRegion> regionsOf(const std::string &name, const DeviceLayout &layout)
    {
        EXPECT_TRUE(loadFile(testsupport::toolchainFirmware(name)));
        const auto regions = loader::ClassifyFile(Image().HEX_DATA(), layout);
        std::uint64_t inFile = 0, sorted = 0;
        for (const loader::TDatarecord &r : Image().HEX_DATA())
            inFile += r.Data[3] == 0x00 ? static_cast<std::uint64_t>(r.Length) : 0;
        for (const FileRegion &r : regions)
            sorted += r.bytes;
        EXPECT_EQ(sorted, inFile) << name << ": every data byte in one region";
        return regions;
    }

    static std::vector<std::string> lines(const std::vector<FileRegion> &regions, LayoutProtocol protocol,
                                          const RegionChoices &choices)
    {
        std::vector<std::string> out;
        for (const FileRegion &r : regions)
            out.push_back(loader::RegionLine(r, loader::ActionFor(r, protocol, choices), CommandLine));
        return out;
    }

    static const FileRegion *find(const std::vector<FileRegion> &regions, RegionKind kind)
    {
        for (const FileRegion &r : regions)
            if (r.kind == kind)
                return &r;
        return nullptr;
    }
};

#define SKIP_UNLESS_BUILT(name)                                                                              \
    if (const std::string missing = testsupport::toolchainFirmwareMissing(name); !missing.empty())           \
    GTEST_SKIP() << missing

// The EEPROM, ID and configuration contents follow from the source's DE,
// __idlocs and CONFIG lines; the code's size is the linker's business.
TEST_F(ToolchainRegions, Pic18LinkedForTheBootloaderIsSortedAndNotRefused)
{
    SKIP_UNLESS_BUILT("pic18f4550_bootloader.hex");
    const auto regions = regionsOf("pic18f4550_bootloader.hex", pic18);
    ASSERT_EQ(regions.size(), 4u) << describe(regions);
    const FileRegion *program = find(regions, RegionKind::Program);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->first, 0x1000u);
    EXPECT_LT(program->last, 0x8000u);
    const auto expected = std::vector<std::string>{
        loader::RegionLine(*program, RegionAction::Written, CommandLine),
        "ID locations 200000-200001: 2 bytes, not written (--config-words to write them)",
        "configuration 300000-30000C: 9 bytes, not written (--config-words to write them)",
        "EEPROM F00000-F0000B: 12 bytes, written"};
    EXPECT_EQ(lines(regions, LayoutProtocol::EightBit, defaults), expected);
    EXPECT_EQ(lines(regions, LayoutProtocol::EightBit, configWords)[2],
              "configuration 300000-30000C: 9 bytes, written");
    EXPECT_EQ(loader::BootloaderAreaRefusal(regions, pic18, defaults, CommandLine), std::nullopt);
    EXPECT_EQ(loader::PastEndRefusal(regions), std::nullopt);
}

TEST_F(ToolchainRegions, Pic18LinkedAtZeroIsRefusedNamingItsRange)
{
    SKIP_UNLESS_BUILT("pic18f4550_at0.hex");
    const auto regions = regionsOf("pic18f4550_at0.hex", pic18);
    const FileRegion *below = find(regions, RegionKind::BootloaderArea);
    ASSERT_NE(below, nullptr) << describe(regions);
    EXPECT_EQ(below->first, 0u) << "the reset vector";
    EXPECT_EQ(find(regions, RegionKind::Program), nullptr)
        << "all of its code lies in the bootloader's block";
    const auto refusal = loader::BootloaderAreaRefusal(regions, pic18, defaults, CommandLine);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->rfind("File refused: 000000-", 0), 0u) << *refusal;
    EXPECT_NE(refusal->find("below program memory (001000)"), std::string::npos) << *refusal;
}

TEST_F(ToolchainRegions, Pic32ConfigurationWordsAreNamedOutsideTheWindow)
{
    SKIP_UNLESS_BUILT("pic32mx_app.hex");
    const auto regions = regionsOf("pic32mx_app.hex", pic32);
    ASSERT_EQ(regions.size(), 2u) << describe(regions);
    EXPECT_EQ(regions[0].kind, RegionKind::Program);
    EXPECT_EQ(regions[0].first, 0x1D005000u);
    EXPECT_EQ(lines({regions[1]}, LayoutProtocol::Framed32, defaults),
              std::vector<std::string>{
                  "other 1FC02FF0-1FC02FFF: 16 bytes, sent as the file has them (outside the flash window)"});
    EXPECT_EQ(loader::BootloaderAreaRefusal(regions, pic32, defaults, CommandLine), std::nullopt);
    EXPECT_EQ(loader::PastEndRefusal(regions), std::nullopt);
}

TEST_F(ToolchainRegions, Pic32LinkedAtTheStartOfProgramFlashIsRefused)
{
    SKIP_UNLESS_BUILT("pic32mx_at_flash_start.hex");
    const auto regions = regionsOf("pic32mx_at_flash_start.hex", pic32);
    const FileRegion *below = find(regions, RegionKind::BootloaderArea);
    ASSERT_NE(below, nullptr) << describe(regions);
    EXPECT_EQ(below->first, 0x1D000000u);
    const auto refusal = loader::BootloaderAreaRefusal(regions, pic32, defaults, CommandLine);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->rfind("File refused: 1D000000-", 0), 0u) << *refusal;
    EXPECT_NE(refusal->find("below the flash window (1D005000)"), std::string::npos) << *refusal;
    EXPECT_EQ(loader::BootloaderAreaRefusal(regions, pic32, overlap, CommandLine), std::nullopt);
}

} // namespace
