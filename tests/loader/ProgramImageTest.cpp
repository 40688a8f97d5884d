// Program memory of a file placed for an 8-bit run: on the grid of blocks that
// starts at program memory, once, and only what lies in program memory.
#include "loader/ProgramImage.h"
#include "support/HexRecords.h"

#include <gtest/gtest.h>

namespace {

using testsupport::storedRecord;
using Bytes = std::vector<std::uint8_t>;

TEST(PlaceProgram, PlacesWholeBlocksOnTheGridOfProgramMemory)
{
    const std::vector<loader::TDatarecord> records{
        storedRecord(0x00, 0x0FF0, Bytes(16, 0x11)), // below program memory: left out
        storedRecord(0x00, 0x1024, Bytes{0xA1, 0xA2}),
        storedRecord(0x00, 0x1081, Bytes{0xFF}), // a blank byte the file has
        storedRecord(0x00, 0x9000, Bytes{0x22}), // above program memory: left out
    };
    const loader::PlacedProgram placed = loader::PlaceProgram(records, 0x1000, 0x8000, 32);
    EXPECT_EQ(placed.begin, 0x1024u);
    EXPECT_EQ(placed.end, 0x1082u);
    EXPECT_EQ(placed.first, 0x1020u) << "the block that holds the first byte";
    EXPECT_EQ(placed.blocks.size(), 0x80u) << "four whole blocks";
    EXPECT_EQ(placed.bytesPlaced, 3u);
    EXPECT_EQ(placed.bytesBeyondImage, 0u);
    EXPECT_EQ(placed.byteAt(0x1024), 0xA1);
    EXPECT_EQ(placed.byteAt(0x1025), 0xA2);
    EXPECT_EQ(placed.byteAt(0x1026), 0xFF) << "a gap reads as erased";
    EXPECT_TRUE(placed.holds(0x1081));
    EXPECT_FALSE(placed.holds(0x1026));
    EXPECT_EQ(placed.byteAt(0x0FF0), 0xFF);
}

TEST(PlaceProgram, NothingInProgramMemoryPlacesNothing)
{
    const std::vector<loader::TDatarecord> records{storedRecord(0x00, 0x0100, Bytes(16, 0x11))};
    const loader::PlacedProgram placed = loader::PlaceProgram(records, 0x1000, 0x8000, 32);
    EXPECT_EQ(placed.bytesPlaced, 0u);
    EXPECT_TRUE(placed.blocks.empty());
}

// A device that claims more memory than any part has, and a file that spans it:
// nothing is placed, and the run must refuse rather than send part of the file.
TEST(PlaceProgram, AFileSpanningMoreThanAnyPartHoldsIsNotPlaced)
{
    const std::vector<loader::TDatarecord> records{storedRecord(0x00, 0x0000, Bytes{0x01}),
                                                   storedRecord(0x04, 0, Bytes{0x02, 0x00}),
                                                   storedRecord(0x00, 0x0000, Bytes{0x02})};
    const loader::PlacedProgram placed = loader::PlaceProgram(records, 0, 0x04000000, 32);
    EXPECT_EQ(placed.bytesBeyondImage, 2u);
    EXPECT_EQ(placed.bytesPlaced, 0u);
    EXPECT_TRUE(placed.blocks.empty());
}

} // namespace
