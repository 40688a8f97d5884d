// The facts of the 8-bit parts (from gputils, kept in the tree), how a board
// is named from its device id, and the comparison of configuration and ID
// bytes read back after a write.
#include "ExternalTool.h"
#include "HexTestFiles.h"

#include "loader/BootProtocol.h"
#include "loader/ConfigCheck.h"
#include "loader/DeviceTable.h"
#include "loader/PartFacts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

using loader::RegionKind;
using Bytes = std::vector<std::uint8_t>;

// Writes a list as one string that a test can compare whole: address, colon, mask of implemented
// bits, then a space. Numbers are upper-case hex without padding, so a mask of 0x0F reads as F.
// The last entry has its space too, so an expected string must end with one; an empty list gives
// an empty string.
std::string describe(std::span<const loader::FactByte> bytes)
{
    std::ostringstream out;
    out << std::hex << std::uppercase;
    // The int{} matters: an 8-bit mask streamed as it is would print as a character, not as a
    // number.
    for (const loader::FactByte &b : bytes)
        out << b.address << ":" << int{b.implemented} << " ";
    return out.str();
}

// --- the table --------------------------------------------------------------------

TEST(PartFacts, FoundByNameInTheFilesByteAddresses)
{
    // A null config means the configuration bytes of that row are not compared; a row without
    // found never gets that far.
    struct Row {
        const char *asked;
        const char *found; // nullptr: no facts
        const char *config;
    };
    // The rows pin down how a name is matched: case does not count, and a revision suffix is
    // dropped only when it has a digit, so "PIC18F4550r2" finds the part and "PIC18F4550r" does
    // not. For word-addressed parts the byte address is twice the word address, low byte first:
    // word 0x8007 gives 0x1000E and 0x1000F, word 0x2007 gives 0x400E and 0x400F.
    const Row rows[] = {
        // CONFIG1L..CONFIG7H; 0x300004 and 0x300007 do not exist on the part.
        {"PIC18F4550", "PIC18F4550",
         "300000:3F 300001:CF 300002:3F 300003:1F 300005:87 300006:E5 300008:F 300009:C0 30000A:F 30000B:E0 "
         "30000C:F 30000D:40 "},
        {"pic18f4550", "PIC18F4550", nullptr},
        {"PIC18F4550r2", "PIC18F4550", nullptr}, // a revision row of the device table
        // Word-addressed: configuration words 0x8007 and 0x8008 at bytes 0x1000E..0x10011.
        {"PIC16F1459", "PIC16F1459", "1000E:FF 1000F:3E 10010:F3 10011:2F "},
        // The older mid-range: configuration word 0x2007.
        {"PIC16F877A", "PIC16F877A", "400E:CF 400F:2F "},
        {"PIC16F18855", nullptr, nullptr}, // gputils does not know it
        {"dsPIC30F2020", nullptr, nullptr},
        {"PIC18F4550r", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Row &row : rows) {
        const loader::PartFacts *facts = loader::FindPartFacts(row.asked);
        if (!row.found) {
            EXPECT_EQ(facts, nullptr) << row.asked;
            continue;
        }
        // Has to be an ASSERT, since the lines below dereference the pointer.
        ASSERT_NE(facts, nullptr) << row.asked;
        EXPECT_EQ(facts->name, row.found);
        if (row.config) {
            EXPECT_EQ(describe(facts->config), row.config) << row.asked;
        }
    }
}

// A PIC18 has byte-wide ID locations, so the mask is FF throughout. The PIC16F1459 has 14-bit
// words: four of them from word 0x8000 become eight bytes from 0x10000, and the high byte of each
// word has only six bits, hence 3F.
TEST(PartFacts, IdLocationsTakeTheCoresWordWidth)
{
    EXPECT_EQ(describe(loader::FindPartFacts("PIC18F4550")->id),
              "200000:FF 200001:FF 200002:FF 200003:FF 200004:FF 200005:FF 200006:FF 200007:FF ");
    EXPECT_EQ(describe(loader::FindPartFacts("PIC16F1459")->id),
              "10000:FF 10001:3F 10002:FF 10003:3F 10004:FF 10005:3F 10006:FF 10007:3F ");
    EXPECT_TRUE(loader::FindPartFacts("PIC18F46J50")->id.empty()) << "the J parts have no ID locations";
}

// The lookups search by name and by address.
TEST(PartFacts, TableIsOrderedByNameAndEachListByAddress)
{
    // Without a lower limit on the size, an empty or cut-off table would pass the loops below
    // unnoticed.
    ASSERT_GT(loader::PART_FACTS.size(), 400u);
    // The comparison is strict, so a name that appears twice fails as well as one out of order.
    for (std::size_t i = 1; i < loader::PART_FACTS.size(); ++i)
        EXPECT_LT(loader::PART_FACTS[i - 1].name, loader::PART_FACTS[i].name);
    for (const loader::PartFacts &part : loader::PART_FACTS) {
        // Starting at 1 keeps i - 1 valid and lets a list with no entry or just one pass, such as
        // the empty ID list of a J part.
        for (const auto list : {part.id, part.config}) {
            for (std::size_t i = 1; i < list.size(); ++i)
                EXPECT_LT(list[i - 1].address, list[i].address) << part.name;
        }
    }
}

// Against gputils itself where it is installed: the table cannot drift from it.
TEST(PartFacts, RegeneratedFromGputilsTheTreesRowsAreUnchanged)
{
    // gpasm stands for the whole gputils installation here; python3 is needed to run the generator
    // script.
    if (!hextest::toolInstalled("gpasm") || !hextest::toolInstalled("python3"))
        GTEST_SKIP() << "gputils or python3 is not installed";
    const std::string source = PICBOOT_LOADER_SOURCE;
    // The regenerated table goes into this directory, so the one in the tree is only read.
    const hextest::TempDir dir;
    const std::vector<std::string> parts{"PIC18F4550",  "PIC18F2420", "PIC18F46J50",
                                         "PIC18F66K80", "PIC16F1459", "PIC16F877A",
                                         "PIC12F1840",  "PIC10F320",  "PIC16F18855"};
    // The script takes its arguments in this order: output format, device id list, output file,
    // and then the parts wanted, which are appended from the list above.
    std::vector<std::string> command{"python3", source + "/gen_part_facts.py", "csv",
                                     source + "/device-ids.csv", dir.file("facts.csv")};
    command.insert(command.end(), parts.begin(), parts.end());
    ASSERT_EQ(hextest::runTool(command), 0);

    // Maps the text before the first comma to the complete line, so comparing two values covers
    // all columns at once. Empty lines, "#" comments and the header line are skipped. A file that
    // cannot be opened gives an empty map, which the size check below would catch.
    const auto rowsOf = [](const std::string &path) {
        std::map<std::string, std::string> rows;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#' && line.rfind("part,", 0) != 0)
                rows[line.substr(0, line.find(','))] = line;
        return rows;
    };
    const auto fresh = rowsOf(dir.file("facts.csv"));
    const auto tree = rowsOf(source + "/part-facts.csv");
    // Nine parts are asked for and eight rows must come back. The unknown part is in the request
    // on purpose: it must be left out without making the script fail.
    EXPECT_EQ(fresh.size(), parts.size() - 1) << "every part but PIC16F18855, which gputils does not know";
    // Only the regenerated parts are compared. The tree's table may hold further rows, and those
    // are not looked at here.
    for (const auto &[part, row] : fresh) {
        const auto kept = tree.find(part);
        ASSERT_NE(kept, tree.end()) << part;
        EXPECT_EQ(kept->second, row);
    }
    EXPECT_EQ(tree.count("PIC16F18855"), 0u);
}

// --- naming a board by its device id ------------------------------------------------

// The layout of an 8-bit query reply.
loader::DeviceLayout layoutOf(std::array<std::uint8_t, 6> types, std::array<std::uint32_t, 6> addresses,
                              std::array<std::uint32_t, 6> lengths, std::uint8_t bytesPerAddress)
{
    // The three arrays run in parallel: slot i holds the type, start address and length of one
    // region. An END type closes the list, and the callers fill the slots after it with zeros.
    loader::ProtocolState query;
    query.BYTESPERADDRESS = bytesPerAddress;
    query.TYPE = types;
    query.ADDRESS = addresses;
    query.LENGTH = lengths;
    return loader::EightBitLayout(query);
}

constexpr std::uint8_t P = loader::TYPEPROGRAMMEMORY, E = loader::TYPEEEPROM, C = loader::TYPECONFIGWORDS,
                       END = loader::TYPEENDOFTYPELIST;

TEST(DeviceId, ReadWhereAPic18KeepsItAndNowhereElse)
{
    // A full PIC18 reply: program memory, configuration words at 0x300000, ID locations at
    // 0x200000 and EEPROM at 0xF00000, with one byte per address.
    const auto pic18 = layoutOf({P, C, C, E, END, 0}, {0x1000, 0x300000, 0x200000, 0xF00000, 0, 0},
                                {0x7000, 14, 8, 256, 0, 0}, 1);
    const auto at = loader::DeviceIdLocation(pic18);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->address, 0x3FFFFEu);
    EXPECT_EQ(at->size, 2u);

    // Configuration words are not required: EEPROM at 0xF00000 is enough to take the device for a
    // PIC18.
    const auto eepromOnly =
        layoutOf({P, E, END, 0, 0, 0}, {0x1000, 0xF00000, 0, 0, 0, 0}, {0x7000, 256, 0, 0, 0, 0}, 1);
    EXPECT_TRUE(loader::DeviceIdLocation(eepromOnly).has_value());

    // Two bytes per address and configuration at word 0x8007 belong to a mid-range part, where the
    // PIC18 location must not be read.
    const auto midRange =
        layoutOf({P, C, END, 0, 0, 0}, {0x800, 0x8007, 0, 0, 0, 0}, {0x1800, 2, 0, 0, 0, 0}, 2);
    EXPECT_FALSE(loader::DeviceIdLocation(midRange).has_value());
    const auto programOnly =
        layoutOf({P, END, 0, 0, 0, 0}, {0x1000, 0, 0, 0, 0, 0}, {0x7000, 0, 0, 0, 0, 0}, 1);
    EXPECT_FALSE(loader::DeviceIdLocation(programOnly).has_value()) << "nothing says it is a PIC18";
    EXPECT_FALSE(loader::DeviceIdLocation(loader::FramedLayout(0x3000, 0x53000, 16)).has_value());
}

TEST(DeviceId, NamesThePartWhateverItsRevision)
{
    // The bytes are in the order they are read, low byte first. An empty part means that no name
    // may be given at all, which is also the answer to a reply that is too short.
    struct Row {
        const char *name;
        Bytes read; // DEVID1, DEVID2
        std::optional<std::string> part;
    };
    // With five revision bits, 0x1213 becomes 0x1200 once they are cleared. The same step would
    // turn both 0x1153 and 0x1143 into 0x1140, so those two parts can be told apart only if bit 4
    // counts as part of the id. The id 0x1201 has a table row of its own, and that row is
    // preferred to the plain name.
    const Row rows[] = {
        {"revision 0", {0x00, 0x12}, "PIC18F4550"},
        {"a revision row of the table", {0x01, 0x12}, "PIC18F4550r2"},
        {"revision 7", {0x07, 0x12}, "PIC18F4550"},
        {"revision 0x13: five revision bits", {0x13, 0x12}, "PIC18F4550"},
        // DEV3:0 in DEVID1<7:4>: bit 4 tells the PIC18F2423 from the PIC18F2420.
        {"four revision bits", {0x53, 0x11}, "PIC18F2423"},
        {"four revision bits, the other part", {0x43, 0x11}, "PIC18F2420"},
        {"an id a dsPIC30 shares", {0x00, 0x04}, "PIC18F252"},
        {"erased", {0xFF, 0xFF}, std::nullopt},
        {"nothing there", {0x00, 0x00}, std::nullopt},
        {"an unknown id", {0x00, 0xFE}, std::nullopt},
        {"one byte", {0x00}, std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(loader::PartOfDeviceId(row.read), row.part) << row.name;
}

// The device table's PIC18 rows with their ids.
std::vector<std::pair<std::string, std::int32_t>> pic18Rows()
{
    // Cuts the built-in list at each "]" and takes the name between "[" and the comma. The id is
    // the four hex digits that start two characters after the comma.
    std::vector<std::pair<std::string, std::int32_t>> rows;
    std::istringstream entries{std::string(loader::BUILT_IN_DEVICE_LIST)};
    for (std::string entry; std::getline(entries, entry, ']');) {
        // When there is no "[", open is npos and the second search finds nothing either, so text
        // between or after the entries is skipped.
        const std::size_t open = entry.find('['), comma = entry.find(',', open);
        if (open == std::string::npos || comma == std::string::npos)
            continue;
        const std::string name = entry.substr(open + 1, comma - open - 1);
        if (name.rfind("PIC18", 0) == 0)
            rows.emplace_back(name, std::stoi(entry.substr(comma + 2, 4), nullptr, 16));
    }
    return rows;
}

TEST(DeviceId, EveryPic18PartAnIdCanNameHasFacts)
{
    const auto rows = pic18Rows();
    // Guards the parsing: if the list's format changed and few rows were recognised, the loop
    // below would prove next to nothing.
    ASSERT_GT(rows.size(), 300u);
    for (const auto &[name, id] : rows) {
        // The id is split as the device returns it, low byte first: 0x1200 becomes 0x00, 0x12. The
        // casts drop the higher bits.
        const Bytes read{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
        // The name found need not be the row's own, because parts can share an id. The facts are
        // therefore looked up under the name that was returned, and the message gives both.
        const auto part = loader::PartOfDeviceId(read);
        ASSERT_TRUE(part.has_value()) << name;
        EXPECT_NE(loader::FindPartFacts(*part), nullptr) << *part << " (id of " << name << ")";
    }
}

// --- comparing what was written -------------------------------------------------------

std::string describe(const loader::ConfigCheck &check)
{
    // Puts a result into one line: first the mismatch, if there is one, then the unconfirmed bits
    // as address, "?" and mask. An example is "300000: dev 3F file 1F 300001?F".
    std::ostringstream out;
    out << std::hex << std::uppercase;
    if (check.mismatch)
        out << check.mismatch->address << ": dev " << int{check.mismatch->device} << " file "
            << int{check.mismatch->file};
    // tellp() is above 0 once something has been written, so a space separates items but never
    // starts the line.
    for (const loader::UnconfirmedBits &u : check.unconfirmed)
        out << (out.tellp() > 0 ? " " : "") << u.address << "?" << int{u.bits};
    return check.equal() ? "equal" : out.str();
}

TEST(ConfigCheck, OnlyWhatIsCertainPassesOrFails)
{
    const loader::PartFacts *f4550 = loader::FindPartFacts("PIC18F4550");
    const loader::PartFacts *f1459 = loader::FindPartFacts("PIC16F1459");
    const loader::PartFacts *k80 = loader::FindPartFacts("PIC18F66K80"); // gputils lists no ID locations
    // A null pointer is a valid argument further down and means "no facts". A failed lookup would
    // thus silently turn a row into a different case, so it has to stop the test here.
    ASSERT_TRUE(f4550 && f1459 && k80);
    constexpr RegionKind Cfg = RegionKind::Configuration, Id = RegionKind::Id;
    const loader::PartFacts *none = nullptr;
    // device holds the bytes read back, file the bytes that should be there. device may be the
    // shorter one, when the read returned too little.
    struct Row {
        const char *name;
        RegionKind kind;
        std::uint64_t address;
        Bytes device, file;
        const loader::PartFacts *facts;
        const char *result;
    };
    // With facts, only implemented bits are compared: file E4 under mask 3F is 24, which equals
    // the device's 24. Without facts, a configuration bit that is 1 in the file and 0 on the
    // device may simply not exist, so it is unconfirmed; a bit that reads 1 where the file has 0
    // is a mismatch either way. ID bytes get no such doubt: a difference fails even without facts.
    // Only the first mismatch is reported, so the first row does not mention 300001.
    const Row rows[] = {
        {"zeros, known part", Cfg, 0x300000, {0x00, 0x00}, {0x3F, 0x0F}, f4550, "300000: dev 0 file 3F"},
        {"zeros, no facts", Cfg, 0x300000, {0x00, 0x00}, {0x3F, 0x0F}, none, "300000?3F 300001?F"},
        {"ID, known part", Id, 0x200000, {0x00, 0x00}, {0x12, 0x34}, f4550, "200000: dev 0 file 12"},
        {"ID, no facts", Id, 0x200000, {0x00, 0x00}, {0x12, 0x34}, none, "200000: dev 0 file 12"},
        {"ID the facts leave out", Id, 0x200000, {0x12, 0x00}, {0x12, 0x34}, k80, "200001: dev 0 file 34"},
        {"bits the part lacks", Cfg, 0x300000, {0x3F, 0xCF}, {0xFF, 0xFF}, f4550, "equal"},
        {"a byte the part lacks", Cfg, 0x300004, {0x00, 0x87}, {0xFF, 0x87}, f4550, "equal"},
        {"written as read", Cfg, 0x300000, {0x24, 0x0E}, {0xE4, 0x3E}, f4550, "equal"},
        {"protection bit stayed 0", Cfg, 0x300008, {0x0E}, {0x0F}, f4550, "300008: dev E file F"},
        {"1 read for 0", Cfg, 0x300000, {0x3F, 0x00}, {0x1F, 0x0F}, none, "300000: dev 3F file 1F 300001?F"},
        {"equal, no facts", Cfg, 0x300000, {0x3F}, {0x3F}, none, "equal"},
        // Word 0x8007 of a PIC16F1459: bit 8 (bit 0 of its high byte) is not implemented.
        {"word-addressed part", Cfg, 0x1000E, {0xFF, 0x3E}, {0xFF, 0x3F}, f1459, "equal"},
        {"word-addressed ID: 14 bits", Id, 0x10000, {0x34, 0x12}, {0x34, 0xD2}, f1459, "equal"},
        {"byte not returned", Cfg, 0x300000, {0x3F}, {0x3F, 0xCF}, f4550, "300001?CF"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(
            describe(loader::CompareConfigBlock(row.kind, row.address, row.device, row.file, row.facts)),
            row.result)
            << row.name;
}

} // namespace
