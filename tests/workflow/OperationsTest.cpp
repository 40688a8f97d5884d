// The operations both front ends use, on a workflow without a window: the 8-bit
// read of every region the device described lives here, below the command line.
#include "HeadlessBoard.h"
#include "hid/HidTestSupport.h"
#include "sim/EightBitBootloader.h"
#include "sim/SimulatedBus.h"

#include <gtest/gtest.h>

namespace {

using workflowtest::Board;
using Bytes = std::vector<std::uint8_t>;

struct ReadCase {
    const char *name;
    std::uint32_t dropReply; // 0: none; the query's answer is the first reply
    flow::Outcome end;
};

class RegionReads : public hid::test::VirtualBusTest, public ::testing::WithParamInterface<ReadCase> {
protected:
    sim::SimulatedBus simulated{bus};
};

TEST_P(RegionReads, GiveEachRegionWholeOrEndTheRunWithoutOne)
{
    sim::EightBitOptions options = sim::pic18Bootloader();
    options.faults.dropReply = GetParam().dropReply;
    options.programMemory.length = 0x200; // a short walk
    auto device = std::make_shared<sim::EightBitBootloader>(options);
    for (std::uint32_t a = 0; a < 0x100; ++a)
        device->flash().program(0x1000 + a, Bytes{static_cast<std::uint8_t>(a * 7)});
    simulated.plug(sim::bootloaderInfo("BOARD8"), device);
    Board board(bus, "BOARD8");
    flow::ReplyLimits limits;
    limits.program = 20;
    board.workflow.setReplyLimits(limits);
    board.workflow.scan();
    ASSERT_TRUE(hid::test::eventually([&] { return board.described; })) << board.log.join('\n').toStdString();

    board.workflow.readRegions();
    ASSERT_TRUE(hid::test::eventually([&] { return board.ended.has_value(); }, 30000))
        << board.log.join('\n').toStdString();

    EXPECT_EQ(board.ended->outcome, GetParam().end) << board.log.join('\n').toStdString();
    EXPECT_FALSE(board.workflow.RunRunning());
    if (GetParam().end != flow::Outcome::Done) {
        EXPECT_EQ(board.log.last(), "Device did not answer the read request");
        return;
    }
    const sim::EightBitOptions &layout = device->options();
    // In the order the device describes them.
    const std::vector<sim::MemoryRegion> wanted{layout.programMemory, layout.config, layout.userId, layout.eeprom};
    ASSERT_EQ(board.ended->memory.size(), wanted.size());
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        const flow::MemoryRead &read = board.ended->memory[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(read.start, wanted[k].start);
        // The last block ends at the region's end (configuration: 14 bytes), not a block later.
        ASSERT_EQ(read.bytes.size(), wanted[k].length);
        for (std::uint32_t i = 0; i < wanted[k].length; ++i)
            ASSERT_EQ(read.bytes[i], device->readByte(read.start + i)) << std::hex << read.start + i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegionReads,
                         ::testing::Values(ReadCase{"EveryRegionRead", 0, flow::Outcome::Done},
                                           ReadCase{"ABlockReplyLost", 5, flow::Outcome::NoAnswer}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
