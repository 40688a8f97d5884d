/*
 * Hands requests straight to the simulated bootloaders and checks their replies, memory and
 * counters. Framed requests go through sendFrame, which cuts them into reports, and framesOf turns
 * the reply reports back into bodies; the 8-bit bootloader takes single plain reports built by
 * plain(). Memory is checked either through direct accessors or through read requests, as a host
 * would see it. Devices keep their state between requests, so the order of requests within a test
 * matters, and tests build a new device where earlier writes must not show.
 */
#include "SimTestSupport.h"

#include "loader/ConfigCheck.h"
#include "loader/FrameCrc.h"
#include "loader/PartFacts.h"
#include "loader/ProtocolState.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace simtest;
using namespace std::chrono_literals;

// A framed device whose flash covers 0x1000 to 0x1FFF, small enough for a record to cross either
// end. Options not set here keep their defaults.
sim::FramedOptions smallWindow(int bits)
{
    sim::FramedOptions options;
    options.bits = bits;
    options.flashStart = 0x1000;
    options.flashSize = 0x1000;
    return options;
}

// Reads through the device's accessor instead of a request, so it also works for addresses outside
// the window, which read 0xFF.
Bytes readBack(const sim::FramedBootloader &device, std::uint64_t from, std::size_t n)
{
    Bytes bytes;
    for (std::size_t i = 0; i < n; ++i)
        bytes.push_back(device.readByte(from + i));
    return bytes;
}

// --- flash ----------------------------------------------------------------------

TEST(SimFlash, ProgrammingOnlyClearsBitsUntilErased)
{
    sim::FramedBootloader device(smallWindow(32));
    sendFrame(device, programBody({hexRecord(0x00, 0x1000, {0xF0, 0xFF, 0x5A})}));
    sendFrame(device, programBody({hexRecord(0x00, 0x1000, {0x0F, 0x3C, 0x5A})}));
    // Without an erase the new byte is ANDed into the old: 0xF0 & 0x0F = 0x00, 0xFF & 0x3C = 0x3C,
    // 0x5A stays. The fourth byte was never programmed and is still 0xFF.
    EXPECT_EQ(readBack(device, 0x1000, 4), (Bytes{0x00, 0x3C, 0x5A, 0xFF})) << "old and new data mixed";

    EXPECT_EQ(framesOf(sendFrame(device, {0x02})), std::vector<Bytes>{{0x02}});
    EXPECT_EQ(readBack(device, 0x1000, 4), Bytes(4, 0xFF));
}

TEST(SimFlash, WritesStayInsideTheWindow)
{
    sim::FramedBootloader device(smallWindow(32));
    Bytes data(16);
    // The data counts up from 0xA0 to 0xAF, so each byte read back tells which offset of the
    // record it came from.
    std::iota(data.begin(), data.end(), std::uint8_t{0xA0});
    sendFrame(device, programBody({hexRecord(0x00, 0x0000, {0x11, 0x22}), // a reset vector below the window
                                   hexRecord(0x00, 0x0FF8, data), hexRecord(0x00, 0x1FF8, data)}));

    EXPECT_EQ(readBack(device, 0x0000, 2), Bytes(2, 0xFF));
    // The record covers 0x0FF8 to 0x1007. Its first eight bytes fall below the window and are
    // dropped; 0xA8, at offset 8, lands on 0x1000, so the rest is not shifted.
    EXPECT_EQ(readBack(device, 0x0FF8, 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, //
                                                   0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}));
    // The mirror case at the upper end: 0xA0 to 0xA7 fill 0x1FF8 to 0x1FFF, and the other eight
    // bytes would start at 0x2000.
    EXPECT_EQ(readBack(device, 0x1FF8, 16), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, //
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(device.bytesOutsideWindow(), 2u + 8u + 8u) << "received outside the window, not written";
}

TEST(SimFlash, BytesOutsideTheWindowAreCountedAcrossFramesAndExtendedAddresses)
{
    sim::FramedOptions options = smallWindow(32);
    options.flashStart = 0x1D005000;
    sim::FramedBootloader device(options);
    // The type 0x04 record gives the upper 16 address bits, so 0x5000 becomes 0x1D005000, the
    // first byte of the window.
    sendFrame(device,
              programBody({hexRecord(0x04, 0, {0x1D, 0x00}), hexRecord(0x00, 0x5000, Bytes(16, 0x11))}));
    EXPECT_EQ(device.bytesOutsideWindow(), 0u);
    // Here the data goes to 0x1FC02FF0, so its 16 bytes count as outside. The four bytes of the
    // type 0x05 record must not be added, or the count would be 20.
    sendFrame(device, programBody({hexRecord(0x04, 0, {0x1F, 0xC0}), hexRecord(0x00, 0x2FF0, Bytes(16, 0x22)),
                                   hexRecord(0x05, 0, {0x1D, 0x00, 0x50, 0x00})}));
    EXPECT_EQ(device.bytesOutsideWindow(), 16u) << "the configuration words; the start address is no data";
}

TEST(SimFlash, ExtendedAddressesPlaceRecordsAndLastAcrossFrames)
{
    sim::FramedOptions options = smallWindow(32);
    options.flashStart = 0x1D000000;
    sim::FramedBootloader device(options);
    sendFrame(device, programBody({hexRecord(0x04, 0, {0x1D, 0x00})}));
    // This frame has no type 0x04 record; the upper half 0x1D00 from the frame before still
    // applies and makes the address 0x1D000010.
    sendFrame(device, programBody({hexRecord(0x00, 0x0010, {0x42})}));
    EXPECT_EQ(device.readByte(0x1D000010), 0x42);
}

TEST(SimFlash, ARecordWithABadChecksumStopsItsFrame)
{
    sim::FramedBootloader device(smallWindow(32));
    // Only the middle record has a wrong checksum. The first is already written when it is met,
    // and the third, though valid, is skipped with the rest of the frame. The skipped record is
    // not counted as rejected, hence a count of 1.
    const auto replies =
        sendFrame(device, programBody({hexRecord(0x00, 0x1000, {0x01}), hexRecord(0x00, 0x1001, {0x02}, 1),
                                       hexRecord(0x00, 0x1002, {0x03})}));
    EXPECT_EQ(readBack(device, 0x1000, 3), (Bytes{0x01, 0xFF, 0xFF}));
    EXPECT_EQ(device.rejectedRecords(), 1u);
    EXPECT_EQ(framesOf(replies), std::vector<Bytes>{{0x03}}) << "acknowledged; verification shows the loss";
}

// --- checksum of a range ------------------------------------------------------------

TEST(SimChecksum, StartsAtTwiceTheReceivedAddressAndReadsPhantomsAsZero)
{
    sim::FramedBootloader device(smallWindow(16));
    sendFrame(device,
              programBody({hexRecord(0x00, 0x1004, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})}));

    // The sum starts at 0x1000, four blank bytes before the data. With 16 bits every fourth byte
    // counts as zero whatever was programmed there: 0x44 and 0x88 drop out, and so does the 0xFF
    // in the blank groups.
    const Bytes expected{0xFF, 0xFF, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x00,
                         0x55, 0x66, 0x77, 0x00, 0xFF, 0xFF, 0xFF, 0x00};
    const std::uint16_t crc = loader::CalculateCrc(expected.data(), 16);
    // The request carries half the address, 0x0800, which the device doubles to 0x1000; the length
    // of 16 is not halved. The checksum comes back low byte first.
    const auto replies = framesOf(sendFrame(device, checksumRequest(0x1000 / 2, 16)));
    const Bytes reply{0x04, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
    EXPECT_EQ(replies, std::vector<Bytes>{reply});
}

TEST(SimChecksum, BytesOutsideTheFlashReadBlank)
{
    sim::FramedBootloader device(smallWindow(32));
    const Bytes blank(0x20, 0xFF);
    // Half of this range, 0x1FF0 to 0x1FFF, is unprogrammed flash and half lies past the end; both
    // must sum as 0xFF.
    EXPECT_EQ(device.checksum(0x1FF0, 0x20), loader::CalculateCrc(blank.data(), 0x20));
    EXPECT_TRUE(framesOf(sendFrame(device, checksumRequest(0, 0x7FFFFFFF))).empty())
        << "a range too long to sum in reasonable time is not answered";
}

// --- framed requests ----------------------------------------------------------------

TEST(SimFramed, BootInfoCarriesTheWindowAfterVersion11)
{
    sim::FramedOptions options = sim::pic24Bootloader();
    // The temporary device lives until the end of the full expression, long enough for sendFrame
    // to use it by reference.
    EXPECT_EQ(framesOf(sendFrame(*std::make_unique<sim::FramedBootloader>(options), {0x01})),
              (std::vector<Bytes>{{0x01, 0x01, 0x02, 0x19, 0x10, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
                                   0x30, 0x05, 0x00}}));
    // With minor version 1 the reply stops after the command and the two version bytes; the 12
    // bytes that followed them above are left out.
    options.versionMinor = 1;
    EXPECT_EQ(framesOf(sendFrame(*std::make_unique<sim::FramedBootloader>(options), {0x01})),
              (std::vector<Bytes>{{0x01, 0x01, 0x01}}));
}

TEST(SimFramed, JumpLeavesTheBusWithoutAReply)
{
    sim::FramedBootloader device(smallWindow(32));
    bool left = false;
    // Tests the raw reports, not framesOf, so even a malformed reply would fail here. sendFrame
    // only ORs into left, which is why it starts as false.
    EXPECT_TRUE(sendFrame(device, {0x05}, &left).empty());
    EXPECT_TRUE(left);
    EXPECT_TRUE(device.jumpedToApplication());
}

// A frame is cut into reports wherever 64 bytes end, so an escape can straddle two.
TEST(SimFramed, AFrameDecodesWhereverItIsCut)
{
    // 0x10, 0x04 and 0x01 also have a meaning in the framing, so the encoded body contains escapes
    // for the cut to split.
    const Bytes body{0x03, 0x10, 0x04, 0x01, 0x20};
    const Bytes frame = sim::encodeFrame(body);
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        // A new receiver for each cut, so nothing is left over from the last one; between the two
        // feeds it has to remember an unfinished frame or escape.
        sim::FrameReceiver receiver;
        auto bodies = receiver.feed(std::span(frame).first(cut));
        const auto rest = receiver.feed(std::span(frame).subspan(cut));
        bodies.insert(bodies.end(), rest.begin(), rest.end());
        EXPECT_EQ(bodies, std::vector<Bytes>{body}) << "cut after " << cut << " bytes";
    }
}

// --- faults and timing ----------------------------------------------------------------

TEST(SimFaults, NamedFaultsActOnTheirReplyOrReport)
{
    struct Row {
        const char *name;
        sim::FaultOptions faults;
        std::size_t validReplies;
        bool left;
    };
    // Each row is measured over three identical requests. A dropped reply and a corrupted one both
    // leave two valid frames, as framesOf discards a bad checksum. Leaving after two reports
    // leaves one, because the second request is no longer answered.
    const Row rows[] = {
        {"none", {}, 3, false},
        {"drop the second reply", {.dropReply = 2}, 2, false},
        {"corrupt the third checksum", {.corruptReplyChecksum = 3}, 2, false},
        {"leave after two reports", {.leaveBusAfterReports = 2}, 1, true},
    };
    for (const Row &row : rows) {
        sim::FramedOptions options = smallWindow(32);
        options.faults = row.faults;
        sim::FramedBootloader device(options);
        bool left = false;
        std::vector<sim::TimedReport> replies;
        for (int i = 0; i < 3; ++i) {
            // The loop goes on after the device has left, so the last row also shows that a third
            // request brings no reply. left stays true once set.
            const auto some = sendFrame(device, {0x01}, &left);
            replies.insert(replies.end(), some.begin(), some.end());
        }
        EXPECT_EQ(framesOf(replies).size(), row.validReplies) << row.name;
        EXPECT_EQ(left, row.left) << row.name;
    }
}

TEST(SimTiming, RepliesWaitForTheBusAndTheFlashOnlyWhenEnabled)
{
    sim::FramedOptions options = smallWindow(32);
    // Set for both halves of the test: the first shows that the value has no effect while timing
    // is disabled.
    options.timing.flashWritePerByte = 10us;
    const Bytes program = programBody({hexRecord(0x00, 0x1000, Bytes(16, 0x55))});
    {
        sim::FramedBootloader device(options);
        const auto replies = sendFrame(device, program);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].after, 0ns);
        EXPECT_EQ(device.reportTime(), 0ns);
    }
    options.timing.enabled = true;
    sim::FramedBootloader device(options);
    const auto replies = sendFrame(device, program);
    ASSERT_EQ(replies.size(), 1u);
    // 16 bytes at 10us are 160us of flash writing, plus 1ms for the report: 1.16ms in total.
    EXPECT_EQ(replies[0].after, 16 * 10us + 1ms);
    EXPECT_EQ(device.reportTime(), 1ms);
}

// --- 8-bit ----------------------------------------------------------------------------

sim::Report plain(std::initializer_list<int> head, const Bytes &tail = {})
{
    sim::Report report{};
    std::size_t i = 0;
    for (int b : head)
        report[i++] = static_cast<std::uint8_t>(b);
    std::copy(tail.begin(), tail.end(), report.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return report;
}

TEST(SimEightBit, ProgramReadAndEraseActOnTheApplicationWindowOnly)
{
    sim::EightBitBootloader device(sim::pic18Bootloader());
    const Bytes data{0x12, 0x34, 0x56, 0x78};
    // The address is 0x0FFE, low byte first. 0x12 and 0x34 fall below the window and are dropped,
    // so 0x56 reaches 0x1000 and 0x78 reaches 0x1001.
    EXPECT_TRUE(device.receive(plain({0x05, 0xFE, 0x0F, 0, 0, 4}, data)).replies.empty());
    EXPECT_EQ(device.flash().read(0x1000), 0x56) << "the bytes below 0x1000 are the bootloader's";
    device.receive(plain({0x05, 0x00, 0x10, 0, 0, 4}, Bytes(4, 0x0F)));

    const auto read = device.receive(plain({0x07, 0x00, 0x10, 0, 0, 4})).replies;
    ASSERT_EQ(read.size(), 1u);
    // Programming 0x0F on top gives 0x56 & 0x0F = 0x06 and 0x78 & 0x0F = 0x08. The whole report is
    // compared, so the reply must echo the request's head and keep the unused bytes zero.
    EXPECT_EQ(read[0].payload, plain({0x07, 0x00, 0x10, 0, 0, 4}, {0x06, 0x08, 0x0F, 0x0F}));

    device.receive(plain({0x04}));
    EXPECT_EQ(device.readByte(0x1000), 0xFF);
}

// Sends a read request and takes the data from the end of the reply, where it is right-aligned.
// Without exactly one reply the result is empty, so a refused read fails the caller's comparison.
// Sizes above 58 are not answered.
Bytes readPlain(sim::EightBitBootloader &device, std::uint32_t address, std::uint8_t size)
{
    const auto replies =
        device
            .receive(plain({0x07, static_cast<int>(address & 0xFF), static_cast<int>(address >> 8 & 0xFF),
                            static_cast<int>(address >> 16 & 0xFF), 0, size}))
            .replies;
    if (replies.size() != 1)
        return {};
    return Bytes(replies[0].payload.end() - size, replies[0].payload.end());
}

// Builds a program request; the data size goes into the sixth byte. At most 58 bytes fit behind
// the six-byte head.
sim::Report programPlain(std::uint32_t address, const Bytes &data)
{
    return plain({0x05, static_cast<int>(address & 0xFF), static_cast<int>(address >> 8 & 0xFF),
                  static_cast<int>(address >> 16 & 0xFF), 0, static_cast<int>(data.size())},
                 data);
}

// What a program request leaves in each region, as the read request returns it.
TEST(SimEightBit, ProgramRequestsWriteEachRegionConfigurationOnlyWhenUnlocked)
{
    const sim::Report unlock = plain({0x03, 0x00}), lock = plain({0x03, 0x01});
    struct Row {
        const char *name;
        // Requests sent ahead of the write under test, to unlock or lock the configuration or to
        // leave old data in place.
        std::vector<sim::Report> before;
        std::uint32_t address;
        Bytes data;
        Bytes readBack;
    };
    // CONFIG1L..CONFIG2H implement 3F CF 3F 1F; unimplemented bits read 0.
    const Bytes configDefault{0x3F, 0xCF, 0x3F, 0x1F};
    // In the rewrite row, ANDing 0xF0 into 0x0F would give 0x00, so reading 0xF0 proves a true
    // overwrite. In the row on missing bits the masks apply: 0xE4 & 0x3F = 0x24, 0x3E & 0xCF =
    // 0x0E, and 0xFF is cut to 0x3F and 0x1F.
    const Row rows[] = {
        {"EEPROM", {}, 0xF00000, {0x70, 0x69, 0x63, 0x00}, {0x70, 0x69, 0x63, 0x00}},
        {"EEPROM is rewritten, not only cleared", {programPlain(0xF00010, {0x0F})}, 0xF00010, {0xF0}, {0xF0}},
        {"ID locations", {}, 0x200000, {0x01, 0x23}, {0x01, 0x23}},
        {"configuration while locked", {}, 0x300000, {0x24, 0x0E, 0x39, 0x1E}, configDefault},
        {"configuration after unlock",
         {unlock},
         0x300000,
         {0x24, 0x0E, 0x39, 0x1E},
         {0x24, 0x0E, 0x39, 0x1E}},
        {"configuration bits the part lacks",
         {unlock},
         0x300000,
         {0xE4, 0x3E, 0xFF, 0xFF},
         {0x24, 0x0E, 0x3F, 0x1F}},
        {"configuration after lock", {unlock, lock}, 0x300000, {0x00, 0x00, 0x00, 0x00}, configDefault},
        {"the bootloader's block", {}, 0x0800, {0x00, 0x00}, {0xFF, 0xFF}},
        {"no region", {unlock}, 0x400000, {0x00}, {0xFF}},
    };
    for (const Row &row : rows) {
        // A new device per row, so that an unlock or a written byte cannot carry over into the
        // next.
        sim::EightBitBootloader device(sim::pic18Bootloader());
        for (const sim::Report &report : row.before)
            EXPECT_TRUE(device.receive(report).replies.empty()) << row.name;
        // Ignored writes are as silent as accepted ones, so only the read below can tell them
        // apart.
        EXPECT_TRUE(device.receive(programPlain(row.address, row.data)).replies.empty()) << row.name;
        EXPECT_EQ(readPlain(device, row.address, static_cast<std::uint8_t>(row.readBack.size())),
                  row.readBack)
            << row.name;
    }
}

TEST(SimEightBit, AnswersItsDeviceIdWhereAPic18KeepsIt)
{
    sim::EightBitBootloader device(sim::pic18Bootloader());
    const Bytes id = readPlain(device, loader::PIC18_DEVICE_ID.address, loader::PIC18_DEVICE_ID.size);
    EXPECT_EQ(loader::PartOfDeviceId(id), "PIC18F4550");
    // The write gets no error; reading the same id again is the only sign that it was ignored.
    device.receive(programPlain(loader::PIC18_DEVICE_ID.address, {0x34, 0x56}));
    EXPECT_EQ(readPlain(device, loader::PIC18_DEVICE_ID.address, 2), id) << "read-only";
}

// The board that made a configuration write look verified: it reads zeros
// there and keeps nothing written. Its facts catch it; without them it is
// never taken for equal.
TEST(SimEightBit, ConfigurationStuckAtZeroIsCaughtByThePartsFacts)
{
    sim::EightBitOptions options = sim::pic18Bootloader();
    options.faults.configStuckAtZero = true;
    sim::EightBitBootloader device(options);
    const Bytes config{0x24, 0x0E, 0x39, 0x1E}, ids{0x01, 0x23};
    // Unlocked first, so that the zeros read below come from the fault and not from the lock.
    device.receive(plain({0x03, 0x00}));
    device.receive(programPlain(0x300000, config));
    device.receive(programPlain(0x200000, ids));
    device.receive(programPlain(0xF00000, {0x70}));
    device.receive(plain({0x03, 0x01}));

    const Bytes configRead = readPlain(device, 0x300000, 4), idRead = readPlain(device, 0x200000, 2);
    EXPECT_EQ(configRead, Bytes(4, 0x00));
    EXPECT_EQ(idRead, Bytes(2, 0x00));
    EXPECT_EQ(readPlain(device, 0xF00000, 1), Bytes{0x70}) << "EEPROM is not part of the fault";

    const loader::PartFacts *facts = loader::FindPartFacts("PIC18F4550");
    using loader::RegionKind;
    // With the part's facts, zeros where 24 0E 39 1E was written are a definite mismatch.
    EXPECT_TRUE(
        loader::CompareConfigBlock(RegionKind::Configuration, 0x300000, configRead, config, facts).mismatch);
    EXPECT_TRUE(loader::CompareConfigBlock(RegionKind::Id, 0x200000, idRead, ids, facts).mismatch);
    // Without facts the check asks for less: the block must not pass as equal, but a mismatch is
    // not required.
    EXPECT_FALSE(
        loader::CompareConfigBlock(RegionKind::Configuration, 0x300000, configRead, config, nullptr).equal());
    EXPECT_TRUE(loader::CompareConfigBlock(RegionKind::Id, 0x200000, idRead, ids, nullptr).mismatch);
}

TEST(SimEightBit, EraseLeavesEepromIdAndConfigurationAlone)
{
    sim::EightBitBootloader device(sim::pic18Bootloader());
    // Without this the configuration write would be ignored and the last check would read the
    // default 0x3F.
    device.receive(plain({0x03, 0x00}));
    // 0x01 differs from the erased value 0xFF and fits the first configuration byte's mask 0x3F,
    // so it reads back unchanged unless the erase touches it.
    for (std::uint32_t address : {0xF00000u, 0x200000u, 0x300000u})
        device.receive(programPlain(address, {0x01}));
    device.receive(plain({0x04}));
    EXPECT_EQ(readPlain(device, 0xF00000, 1), Bytes{0x01});
    EXPECT_EQ(readPlain(device, 0x200000, 1), Bytes{0x01});
    EXPECT_EQ(readPlain(device, 0x300000, 1), Bytes{0x01});
}

TEST(SimEightBit, QueryReplyListsProgramConfigurationIdAndEepromThenTheEnd)
{
    sim::EightBitBootloader device(sim::pic18Bootloader());
    const auto replies = device.receive(plain({0x02})).replies;
    ASSERT_EQ(replies.size(), 1u);
    loader::ProtocolState state;
    // Decoded by the loader's own code, so the simulator's layout is checked against what the
    // loader expects.
    loader::DecodeQueryReply(state, replies[0].payload.data());
    EXPECT_EQ(state.PACKETDATAFIELDSIZE, 58);
    EXPECT_EQ(state.BYTESPERADDRESS, 1);
    // Configuration and ID locations share type 3 and differ only in address. 255 ends the list,
    // and the entry after it stays zero.
    const std::array<std::uint8_t, 6> types{1, 3, 3, 2, 255, 0};
    const std::array<std::uint32_t, 6> starts{0x1000, 0x300000, 0x200000, 0xF00000, 0, 0};
    const std::array<std::uint32_t, 6> lengths{0x7000, 14, 8, 256, 0, 0};
    EXPECT_EQ(state.TYPE, types);
    EXPECT_EQ(state.ADDRESS, starts);
    EXPECT_EQ(state.LENGTH, lengths);
}

TEST(SimEightBit, FramedAndOversizedRequestsGoUnanswered)
{
    sim::EightBitBootloader device(sim::pic18Bootloader());
    for (const sim::Report &report : sim::cutIntoReports(sim::encodeFrame(Bytes{0x01})))
        EXPECT_TRUE(device.receive(report).replies.empty());
    // One more than the 58 data bytes a report can hold: 6 + 59 = 65.
    EXPECT_TRUE(device.receive(plain({0x07, 0x00, 0x10, 0, 0, 59})).replies.empty());
}

} // namespace
