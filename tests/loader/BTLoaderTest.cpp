/*
 * Checks the bytes the bootloader engine sends, the replies it decodes and the checksum it
 * computes over a firmware image. Requests are captured as 64-byte payloads; framed ones are
 * unwrapped into bodies and, for programming, split into records and compared with the stored
 * ones. In 8-bit mode a report carries the request without a frame. Replies enter through HidData,
 * directly or over the test bus, and come back as a copy of the report plus a frame once one is
 * complete. The checksum tests need no engine: they compare ProgCrc with the checksum of an image
 * built by hand.
 */
#include "EngineTestSupport.h"

#include "loader/BootProtocol.h"

#include <algorithm>
#include <numeric>

namespace {

using namespace enginetest;
using namespace std::chrono_literals;

// The payload must hold at least n bytes; the iterators are not checked.
Bytes head(const Bytes &payload, std::size_t n)
{
    return {payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Tests the half-open range [from, to), so allZero(p, 7, 64) covers bytes 7 to 63.
bool allZero(const Bytes &payload, std::size_t from, std::size_t to)
{
    return std::all_of(payload.begin() + static_cast<std::ptrdiff_t>(from),
                       payload.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0; });
}

// Builds what the connection hands to the engine: the payload from index 0, without a report id,
// and zeros behind it. The payload must not be longer than THidData.
hid::THidData report(const Bytes &payload)
{
    hid::THidData data{};
    std::copy(payload.begin(), payload.end(), data.begin());
    return data;
}

// Data bytes of the records in a PROGRAM_FLASH body, in order.
std::vector<Bytes> recordsIn(const Bytes &body)
{
    std::vector<Bytes> records;
    // Index 0 is the command byte. A record is its length byte, two address bytes, a type, the
    // data and a checksum, so its size is the length plus 5: 16 data bytes take 21. The body must
    // come without the frame checksum, which would be read as another record.
    for (std::size_t at = 1; at < body.size(); at += body[at] + 5u)
        records.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at),
                             body.begin() + static_cast<std::ptrdiff_t>(at + body[at] + 5u));
    return records;
}

// Data holds the whole record from its length byte to its checksum, hence Length + 5 bytes rather
// than Length.
Bytes storedBytes(const loader::TDatarecord &r)
{
    return {r.Data.begin(), r.Data.begin() + r.Length + 5};
}

// Bytes one frame takes on the wire, SOH to EOT, in the reports that carry it.
std::size_t wireLength(const std::vector<Bytes> &reports)
{
    // Counts every byte from the first SOH on, filler included, and then takes off what follows
    // the last EOT. A 7-byte frame in one report counts 64 and loses 57. Needs at least one
    // report.
    std::size_t length = 0;
    bool inFrame = false;
    for (const Bytes &report : reports)
        for (std::uint8_t b : report) {
            inFrame = inFrame || b == loader::SOH;
            length += inFrame ? 1 : 0;
        }
    // filler after the EOT of the last report does not count
    const Bytes &last = reports.back();
    // Searching from the back finds the closing EOT, since an escaped EOT inside the frame lies
    // before it; the distance from rbegin is the number of filler bytes.
    const auto eot = std::find(last.rbegin(), last.rend(), loader::EOT);
    return length - static_cast<std::size_t>(eot - last.rbegin());
}

// --- framed requests ----------------------------------------------------------

TEST_F(EngineTest, NewEngineQueriesWithOneFramedBootInfoReportAndOnePause)
{
    EXPECT_EQ(engine->DataBits, 16);
    engine->QueryDevice();

    const auto payloads = sent();
    ASSERT_EQ(payloads.size(), 1u);
    // SOH, the command 01 behind a DLE, the checksum 0x1021 with its low byte first, and EOT. The
    // checksum's high byte 0x10 equals DLE and is escaped as well, which gives seven bytes.
    EXPECT_EQ(head(payloads[0], 7), (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
    EXPECT_TRUE(allZero(payloads[0], 7, 64)) << "filler after the frame";
    EXPECT_EQ(pauses, std::vector{loader::TRANSMIT_PAUSE});
}

TEST_F(EngineTest, QueryOfADisconnectedDeviceSendsNothing)
{
    // Covers every data width, because the 8-bit query goes out unframed and so takes another path
    // than the other two.
    for (int bits : {8, 16, 32}) {
        hidDevice->Disconnect();
        engine->DataBits = bits;
        engine->QueryDevice();
        EXPECT_TRUE(sent().empty()) << bits;
        EXPECT_TRUE(shown.empty()) << "no USB error for a query that is not sent";
    }
}

TEST_F(EngineTest, VerifySendsTheRangeWithTheStartHalved)
{
    engine->Verify(0x1000, 0x1100);

    const auto payloads = sent();
    ASSERT_EQ(payloads.size(), 1u);
    // The start 0x1000 goes out as 0x0800, low byte first, followed by the length 0x1100 - 0x1000
    // = 0x100, which is not halved.
    EXPECT_EQ(framesIn(payloads),
              (std::vector<Bytes>{{0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}}));
    // The same request on the wire: the command 04 and the length byte 01 are control values and
    // each get a DLE in front.
    EXPECT_EQ(head(payloads[0], 15), (Bytes{0x01, 0x10, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00,
                                            0x00, 0x72, 0x38, 0x04}));
    EXPECT_EQ(pauses, std::vector{loader::TRANSMIT_PAUSE});
}

TEST_F(EngineTest, EraseAndResetSendOneFrameEachAndNothingElse)
{
    engine->EraseDevice();
    EXPECT_TRUE(pauses.empty()) << "the erase frame goes out without a pause";
    engine->Reset();
    EXPECT_EQ(framesIn(sent()), (std::vector<Bytes>{{loader::ERASE_FLASH}, {loader::JMP_TO_APP}}));
    // sent() keeps accumulating, so the count of two at the end proves that neither of these calls
    // put anything on the bus.
    EXPECT_FALSE(engine->SendCommand(0x7F)) << "an unknown command builds no frame";
    EXPECT_FALSE(engine->SendCommand(loader::READ_CRC)) << "a command with data is not built bare";
    EXPECT_EQ(sent().size(), 2u);
}

// --- the program command --------------------------------------------------------

TEST_F(EngineTest, TwentyFiveRecordsGoOutAsTenTenFiveThenNothing)
{
    // Each data record takes 21 bytes, so ten stay far below the frame buffer: here the number of
    // records limits a frame, not its length.
    for (int i = 0; i < 25; ++i)
        hex->HEX_DATA.push_back(
            storedRecord(0x00, static_cast<std::uint16_t>(0x1000 + 16 * i), Bytes(16, 0x20)));
    hex->HEX_DATA.back() = storedRecord(0x01, 0, {}); // the end-of-file record is sent too

    std::vector<std::size_t> counts;
    std::size_t next = 0;
    for (int call = 0; call < 3; ++call) {
        // sent() returns everything since the start; the payloads behind this mark belong to the
        // frame sent next.
        const std::size_t before = sent().size();
        const loader::ProgramFrame frame = engine->Prog(hex->HEX_DATA, next);
        ASSERT_TRUE(frame.sent);
        next = frame.next;
        const auto all = sent();
        const std::vector<Bytes> latest(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        const auto bodies = framesIn(latest);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0][0], loader::PROGRAM_FLASH);
        counts.push_back(recordsIn(bodies[0]).size());
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{10, 10, 5}));
    EXPECT_EQ(next, 25u);

    const std::size_t before = sent().size();
    const loader::ProgramFrame last = engine->Prog(hex->HEX_DATA, next);
    EXPECT_FALSE(last.sent);
    EXPECT_FALSE(last.refused) << "the end of the records is no refusal";
    EXPECT_EQ(sent().size(), before) << "nothing is sent once no record is left";
    EXPECT_TRUE(pauses.empty()) << "program frames go out back to back";
}

// Ten records of 60 data bytes that all need escaping would take 1,313 bytes.
TEST_F(EngineTest, ProgramFramesStayWithinTheFrameBufferWhenEveryByteIsEscaped)
{
    std::vector<loader::TDatarecord> &records = hex->HEX_DATA;
    // Each record is 65 bytes, of which 62 are escaped: the 60 data bytes and both address bytes
    // 0x10. That makes 127 on the wire; seven records take 889, while eight would take 1,016 and
    // not fit. So 23 records go out as 7, 7, 7 and 2.
    for (int i = 0; i < 23; ++i)
        records.push_back(
            storedRecord(0x00, 0x1010, Bytes(60, static_cast<std::uint8_t>(i % 2 ? 0x10 : 0x04))));

    std::vector<Bytes> sentRecords;
    std::vector<std::size_t> perFrame;
    for (std::size_t next = 0;;) {
        const std::size_t before = sent().size();
        const loader::ProgramFrame frame = engine->Prog(records, next);
        // A refusal would end the loop as well; the comparison of the record counts after it
        // catches that.
        if (!frame.sent)
            break;
        next = frame.next;
        const auto all = sent();
        const std::vector<Bytes> latest(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_LE(wireLength(latest), loader::FRAME_BUFFER_SIZE);
        // Reports are filled before a new one is started: the length divided by 64, rounded up, so
        // 65 bytes take two.
        EXPECT_EQ(latest.size(), (wireLength(latest) + 63) / 64);
        const auto bodies = framesIn(latest);
        ASSERT_EQ(bodies.size(), 1u);
        const auto inFrame = recordsIn(bodies[0]);
        perFrame.push_back(inFrame.size());
        sentRecords.insert(sentRecords.end(), inFrame.begin(), inFrame.end());
    }
    EXPECT_EQ(perFrame, (std::vector<std::size_t>{7, 7, 7, 2}));
    ASSERT_EQ(sentRecords.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(sentRecords[i], storedBytes(records[i])) << "record " << i;
}

// Six records of 60 data bytes that all need escaping (SOH, EOT, DLE in turn), one
// of `size` bytes of SOH and one of 60 bytes of DLE at `lastAddress`, then a
// short one: the first eight take 1,001 or 1,002 bytes as one frame.
std::vector<loader::TDatarecord> recordsAtTheFrameBound(std::size_t size, std::uint16_t lastAddress)
{
    const std::uint8_t fills[] = {loader::SOH, loader::EOT, loader::DLE};
    std::vector<loader::TDatarecord> records;
    // Addresses 0x1000 to 0x10C0 have the high byte 0x10, which is escaped, while 0x1100 and
    // 0x1140 do not. Four records of 126 bytes and two of 125 make 754 bytes on the wire.
    for (int i = 0; i < 6; ++i)
        records.push_back(
            storedRecord(0x00, static_cast<std::uint16_t>(0x1000 + 0x40 * i), Bytes(60, fills[i % 3])));
    records.push_back(storedRecord(0x00, 0x1180, Bytes(size, loader::SOH)));
    // The address of this record tunes the frame checksum without changing the record's own
    // length: neither 0x1200 nor 0x40FE holds a byte that needs escaping.
    records.push_back(storedRecord(0x00, lastAddress, Bytes(60, loader::DLE)));
    records.push_back(storedRecord(0x00, 0x2000, Bytes(16, loader::EOT)));
    return records;
}

// The body Prog should build for the first `count` records: the command byte, then the records as
// stored, without separators. `count` must not exceed the number of records.
Bytes programBody(const std::vector<loader::TDatarecord> &records, std::size_t count)
{
    Bytes body{loader::PROGRAM_FLASH};
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes stored = storedBytes(records[i]);
        body.insert(body.end(), stored.begin(), stored.end());
    }
    return body;
}

// Length of the body on the wire, with one extra DLE for each control value. SOH, EOT and the
// frame checksum are not included.
std::size_t escapedBodyLength(const Bytes &body)
{
    return body.size() + static_cast<std::size_t>(std::count_if(body.begin(), body.end(), [](std::uint8_t b) {
               return b == loader::SOH || b == loader::EOT || b == loader::DLE;
           }));
}

// One row per side of the bound; the expected lengths are written out so that the test can check
// its own fixture before it judges the engine.
struct FrameBoundCase {
    const char *name;
    std::size_t size;
    std::uint16_t lastAddress;
    std::size_t eightRecordFrame; // bytes the first eight records would take as one frame
    std::size_t checksumBytes;    // of that frame, on the wire: 4 when both need escaping
    std::vector<std::size_t> perFrame;
};

// gtest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const FrameBoundCase &row, std::ostream *os)
{
    *os << row.name;
}

class ProgramFrameBoundTest : public EngineTest, public ::testing::WithParamInterface<FrameBoundCase> {};

// The estimate that decides how many records go into a frame must count every
// byte of the frame: one byte too few lets a frame of 1,002 bytes through, which
// the encoder then refuses.
TEST_P(ProgramFrameBoundTest, FrameTakesEveryRecordThatFitsAndNoMore)
{
    const FrameBoundCase &row = GetParam();
    hex->HEX_DATA = recordsAtTheFrameBound(row.size, row.lastAddress);
    const auto &records = hex->HEX_DATA;
    const Bytes eight = programBody(records, 8);
    ASSERT_EQ(loader::EncodedFrameLength(eight), row.eightRecordFrame)
        << "the fixture is no longer at the bound";
    // Taking the escaped body and the two frame marks off the whole leaves the checksum's share:
    // 1,001 - 997 - 2 = 2 in one row, 1,002 - 996 - 2 = 4 in the other.
    ASSERT_EQ(loader::EncodedFrameLength(eight) - escapedBodyLength(eight) - 2, row.checksumBytes);

    std::vector<Bytes> sentRecords;
    std::vector<std::size_t> perFrame;
    for (std::size_t next = 0;;) {
        const std::size_t before = sent().size();
        const loader::ProgramFrame frame = engine->Prog(records, next);
        // Checked before the loop can end, because a frame estimated one byte too short shows up
        // as a refusal, not as an oversized frame.
        EXPECT_FALSE(frame.refused);
        if (!frame.sent)
            break;
        next = frame.next;
        const auto all = sent();
        const std::vector<Bytes> latest(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_LE(wireLength(latest), loader::FRAME_BUFFER_SIZE);
        const auto bodies = framesIn(latest);
        ASSERT_EQ(bodies.size(), 1u);
        const auto inFrame = recordsIn(bodies[0]);
        perFrame.push_back(inFrame.size());
        sentRecords.insert(sentRecords.end(), inFrame.begin(), inFrame.end());
    }
    EXPECT_EQ(perFrame, row.perFrame);
    ASSERT_EQ(sentRecords.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(sentRecords[i], storedBytes(records[i])) << "record " << i;
}

// With 56 bytes the seventh record takes 117 on the wire, and 754 + 117 + 125 plus command, marks
// and a 2-byte checksum make 1,001, which still fits. With 55 bytes it takes 116, since its own
// checksum becomes 01 and is escaped; a 4-byte frame checksum then gives 1,002, so the eighth
// record moves to the next frame.
INSTANTIATE_TEST_SUITE_P(
    Bound, ProgramFrameBoundTest,
    ::testing::Values(FrameBoundCase{"EightRecordsFillExactly1001Bytes", 56, 0x1200, 1001, 2, {8, 1}},
                      // Only a checksum that needs escaping in both bytes takes the
                      // frame to the worst case that the estimate must allow for.
                      FrameBoundCase{"EighthRecordWouldMake1002Bytes", 55, 0x40FE, 1002, 4, {7, 2}}),
    [](const auto &info) { return std::string(info.param.name); });

// No frame both when no record is left and when the frame for the records left
// cannot be built; only `refused` tells them apart.
TEST_F(EngineTest, ARecordThatCannotBeSentIsRefusedNotTakenAsTheEnd)
{
    auto &records = hex->HEX_DATA;
    records = {storedRecord(0x00, 0x1000, Bytes(16, 0x20)), storedRecord(0x00, 0x1010, Bytes(16, 0x21)),
               storedRecord(0x00, 0x1020, Bytes(60, 0x22)), storedRecord(0x01, 0, {})};
    records[2].Length = 61; // claims more data bytes than a record holds: it would go out cut

    // The frame closes before the record that cannot be sent, so the valid ones in front of it are
    // not held back.
    const loader::ProgramFrame first = engine->Prog(records, 0);
    EXPECT_TRUE(first.sent) << "the records before it go out";
    EXPECT_EQ(first.next, 2u);
    EXPECT_EQ(recordsIn(framesIn(sent()).at(0)).size(), 2u);

    const std::size_t before = sent().size();
    // Asked twice to show that a refusal leaves no state behind: the same index gives the same
    // answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const loader::ProgramFrame refused = engine->Prog(records, 2);
        EXPECT_FALSE(refused.sent);
        EXPECT_TRUE(refused.refused) << "attempt " << attempt;
        EXPECT_EQ(refused.next, 2u) << "a refused record is not taken";
        EXPECT_EQ(sent().size(), before) << "nothing goes out";
    }

    // With a valid length the same index is accepted, and the frame takes records 2 and 3, the
    // end-of-file record included.
    records[2].Length = 60;
    const loader::ProgramFrame rest = engine->Prog(records, 2);
    EXPECT_TRUE(rest.sent);
    EXPECT_EQ(rest.next, 4u);
    const loader::ProgramFrame none = engine->Prog(records, rest.next);
    EXPECT_FALSE(none.sent);
    EXPECT_FALSE(none.refused) << "the end of programming is no refusal";
}

// --- 8-bit requests ---------------------------------------------------------------

class EightBitTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The base SetUp has to run first; the data width is set on the engine it provides.
        EngineTest::SetUp();
        engine->DataBits = 8;
    }
};

// A request after a reply carries none of the reply's bytes.
TEST_F(EightBitTest, QueryAndEraseSendTheCodeAlone)
{
    // 0xEE in the rest of the reply would show up in the next request if the two shared a buffer
    // that is not cleared.
    Bytes reply(64, 0xEE);
    reply[0] = loader::GET_8BIT_DATA;
    engine->HidData(report(reply));
    engine->QueryDevice();
    engine->EraseDevice();

    const auto payloads = sent();
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0][0], loader::QUERY_8BIT_DEV);
    EXPECT_EQ(payloads[1][0], loader::ERASE_8BIT_DEV);
    for (const Bytes &payload : payloads)
        EXPECT_TRUE(allZero(payload, 1, 64)) << "no stale bytes in a request";
    EXPECT_TRUE(pauses.empty());
}

TEST_F(EightBitTest, ProgramRequestCarriesAddressSizeAndRightAlignedData)
{
    Bytes data(32);
    std::iota(data.begin(), data.end(), std::uint8_t{0x40});
    EXPECT_TRUE(engine->ProgBlock(0x1100, data));

    const auto payloads = sent();
    ASSERT_EQ(payloads.size(), 1u);
    // Command, the address 0x1100 in four bytes with the low byte first, then the size 0x20. The
    // 32 data bytes end at byte 63 and so start at byte 32, with zeros between.
    EXPECT_EQ(head(payloads[0], 6), (Bytes{0x05, 0x00, 0x11, 0x00, 0x00, 0x20}));
    EXPECT_TRUE(allZero(payloads[0], 6, 32));
    EXPECT_EQ(Bytes(payloads[0].begin() + 32, payloads[0].end()), data);
}

// 58 bytes fill the report from byte 6 to byte 63.
TEST_F(EightBitTest, ProgramRequestOfTheLargestBlockFillsTheReport)
{
    // 64 bytes less the 6-byte header leave 58, so no filler remains between header and data.
    Bytes data(58);
    std::iota(data.begin(), data.end(), std::uint8_t{0x80});
    EXPECT_TRUE(engine->ProgBlock(0x2000, data));

    const auto payloads = sent();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(head(payloads[0], 6), (Bytes{0x05, 0x00, 0x20, 0x00, 0x00, 58}));
    EXPECT_EQ(Bytes(payloads[0].begin() + 6, payloads[0].end()), data);
}

// Configuration words go out between the unlock and the lock request.
TEST_F(EightBitTest, BlocksOfOtherRegionsAndTheUnlockAndLockRequests)
{
    engine->UnlockConfig(true);
    EXPECT_TRUE(engine->ProgBlock(0x300000, Bytes{0x24, 0x0E, 0x39}));
    engine->UnlockConfig(false);
    // One byte over the limit. The count of three payloads below shows that the refused block sent
    // nothing.
    EXPECT_FALSE(engine->ProgBlock(0xF00000, Bytes(59, 0x11))) << "more than a report carries";

    const auto payloads = sent();
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(head(payloads[0], 2), (Bytes{loader::ULOCK_8BIT_CONF, loader::UNLOCKCONFIG}));
    EXPECT_TRUE(allZero(payloads[0], 2, 64));
    EXPECT_EQ(head(payloads[1], 6), (Bytes{0x05, 0x00, 0x00, 0x30, 0x00, 0x03}));
    EXPECT_TRUE(allZero(payloads[1], 6, 61));
    // Three bytes aligned to the end of the report start at 64 - 3 = 61.
    EXPECT_EQ(Bytes(payloads[1].begin() + 61, payloads[1].end()), (Bytes{0x24, 0x0E, 0x39}));
    EXPECT_EQ(head(payloads[2], 2), (Bytes{loader::ULOCK_8BIT_CONF, loader::LOCKCONFIG}));
    EXPECT_TRUE(allZero(payloads[2], 2, 64));
}

TEST_F(EightBitTest, ReadAndCompleteRequests)
{
    engine->GetData(0x300000, 16);
    engine->ProgDone();
    const auto payloads = sent();
    ASSERT_EQ(payloads.size(), 2u);
    // Uses the header of a program request, with the address low byte first and the size in byte
    // 5, but carries no data.
    EXPECT_EQ(head(payloads[0], 6), (Bytes{0x07, 0x00, 0x00, 0x30, 0x00, 0x10}));
    EXPECT_TRUE(allZero(payloads[0], 6, 64));
    EXPECT_EQ(payloads[1][0], loader::PROGRAM_COMPLETE);
    EXPECT_TRUE(allZero(payloads[1], 1, 64));
}

// --- replies ----------------------------------------------------------------------

// The data sits right-aligned before the report's end, whatever the block's size.
TEST_F(EngineTest, BlockDataRepliesAreReadFromTheReportsEnd)
{
    struct Case {
        std::uint8_t addressLow, addressHigh, size;
        std::uint32_t address;
    };
    // An ordinary block and the largest one; with 58 bytes the data begins right behind the
    // header, at byte 6.
    for (const Case c : {Case{0x20, 0x11, 16, 0x1120}, Case{0x40, 0x12, 58, 0x1240}}) {
        SCOPED_TRACE(int(c.size));
        Bytes payload(64, 0);
        payload[0] = loader::GET_8BIT_DATA;
        // The address has its low byte first: 0x20 and 0x11 give 0x1120. Its two upper bytes stay
        // zero.
        payload[1] = c.addressLow, payload[2] = c.addressHigh, payload[5] = c.size;
        std::iota(payload.end() - c.size, payload.end(), std::uint8_t{0xA0});
        const loader::Reply reply = engine->HidData(report(payload));
        const auto block = loader::ReadBlockReply(reply.report);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->address, c.address);
        EXPECT_EQ(Bytes(block->data.begin(), block->data.end()), Bytes(payload.end() - c.size, payload.end()));
    }
}

TEST_F(EngineTest, OversizedOrForeignBlockRepliesAreNoBlocks)
{
    Bytes oversized(64, 0x77);
    // 59 bytes would start at 64 - 59 = 5, on top of the size byte itself, so no valid block has
    // this size.
    oversized[0] = loader::GET_8BIT_DATA, oversized[5] = 59;
    Bytes other(64, 0x55);
    other[0] = loader::QUERY_8BIT_DEV;
    for (const Bytes &payload : {oversized, other}) {
        const loader::Reply reply = engine->HidData(report(payload));
        EXPECT_FALSE(loader::ReadBlockReply(reply.report));
        // Although it is not a block, the report is still handed on unchanged.
        EXPECT_EQ(Bytes(reply.report.begin(), reply.report.end()), payload);
        EXPECT_TRUE(reply.frame.empty());
    }
}

// Reports of the frame of `body`, as a device sends it.
std::vector<Bytes> frameReports(const Bytes &body)
{
    // Uses the engine's own encoder, so the decoding tests get correct escapes and checksums for
    // whatever body they choose. The body must fit a frame; a refusal is recorded as a failure.
    loader::FrameBuffers frames;
    EXPECT_TRUE(loader::EncodeFrame(frames, body));
    std::vector<Bytes> reports;
    loader::SendFrameReports(frames, [&](const loader::ReportBlock &b) { reports.emplace_back(b.begin(), b.end()); });
    return reports;
}

// A listener gets what each report brought, copied: a frame only with the report
// that completes it, and every frame of a burst, none lost to the mailbox.
TEST_F(EngineTest, EachReplyIsHandedOnWithWhatItBrought)
{
    std::vector<loader::Reply> replies;
    const Bytes longBody = [] {
        // 80 bytes cannot fit one 64-byte report, so the first reply has to come back without a
        // frame.
        Bytes b(80, 0x5A);
        b[0] = loader::READ_BOOT_INFO;
        return b;
    }();
    std::vector<Bytes> reports = frameReports(longBody);
    ASSERT_EQ(reports.size(), 2u) << "the frame spans two reports";
    for (const Bytes &next : frameReports(Bytes{loader::READ_CRC, 0x34, 0x12}))
        reports.push_back(next);
    Bytes block(64, 0);
    block[0] = loader::GET_8BIT_DATA, block[1] = 0x20, block[2] = 0x11, block[5] = 4;
    std::fill(block.end() - 4, block.end(), 0xC3);
    reports.push_back(block);

    // All reports are fed in before a reply is examined. A reply that merely referred to the
    // engine's buffer would by then show the bytes of a later report.
    for (const Bytes &payload : reports)
        replies.push_back(engine->HidData(report(payload)));

    ASSERT_EQ(replies.size(), 4u);
    EXPECT_TRUE(replies[0].frame.empty()) << "the first report completes no frame";
    // The last two bytes of a decoded frame are its checksum.
    EXPECT_EQ(Bytes(replies[1].frame.begin(), replies[1].frame.end() - 2), longBody);
    EXPECT_EQ(Bytes(replies[2].frame.begin(), replies[2].frame.end() - 2), (Bytes{loader::READ_CRC, 0x34, 0x12}));
    EXPECT_TRUE(replies[3].frame.empty());
    EXPECT_EQ(Bytes(replies[3].report.begin(), replies[3].report.end()), block);
    const auto parsed = loader::ReadBlockReply(replies[3].report);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->address, 0x1120u);
    EXPECT_EQ(Bytes(parsed->data.begin(), parsed->data.end()), (Bytes{0xC3, 0xC3, 0xC3, 0xC3}));
}

// Through the bus, as the connection hands each report to the engine.
TEST_F(EngineTest, FramedReplyThroughTheBusIsDecoded)
{
    std::vector<loader::Reply> replies;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, hid::THidData data) {
        replies.push_back(engine->HidData(data));
    };
    // The checksum is 0x3063, low byte first. 0x99 lies behind the EOT and must not end up in the
    // frame.
    const Bytes payload = {0x00, 0x01, 0x03, 0x63, 0x30, 0x04, 0x99}; // id, then the frame of body 03
    ASSERT_TRUE(device->sendInputReport(payload));
    // The reply arrives asynchronously, so the test waits for it instead of checking right after
    // the send.
    ASSERT_TRUE(hid::test::eventually([&] { return !replies.empty(); }));

    EXPECT_EQ(replies[0].frame, (Bytes{loader::PROGRAM_FLASH, 0x63, 0x30}));
    // The id byte is not part of the report the engine gets, hence the comparison from the second
    // byte of the payload.
    EXPECT_EQ(Bytes(replies[0].report.begin(), replies[0].report.begin() + 6),
              Bytes(payload.begin() + 1, payload.end()));
}

// A frame of exactly one report ends in its last payload byte.
TEST_F(EngineTest, FrameEndingInTheReportsLastByteIsDecoded)
{
    Bytes body{loader::PROGRAM_FLASH};
    // The command and the values 0x20 to 0x5A make 60 bytes, none of which needs escaping. With
    // two checksum bytes, SOH and EOT that is exactly 64; the check on the last byte below also
    // proves that the checksum needed no escape.
    for (std::uint8_t b = 0x20; body.size() < 60; ++b)
        body.push_back(b);
    const std::vector<Bytes> reports = frameReports(body);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].back(), loader::EOT) << "the frame must end at byte 63";

    const loader::Reply reply = engine->HidData(report(reports[0]));
    ASSERT_EQ(reply.frame.size(), body.size() + 2) << "body and checksum";
    EXPECT_EQ(Bytes(reply.frame.begin(), reply.frame.end() - 2), body);
}

// --- sending ----------------------------------------------------------------------

TEST_F(EngineTest, AFailedWriteEndsTheFrame)
{
    // Ten records of 45 bytes need several reports, so an engine that went on after the first
    // failed write would raise more errors.
    for (int i = 0; i < 10; ++i)
        hex->HEX_DATA.push_back(storedRecord(0x00, 0x1000, Bytes(40, 0x20)));
    device->setWriteFault(hid::platform::WriteFault::Fail);
    // `sent` is true although the write failed: it says that a frame was built and its records
    // taken, not that the device received them.
    EXPECT_TRUE(engine->Prog(hex->HEX_DATA, 0).sent);
    EXPECT_EQ(shown.size(), 1u) << "one USB error, not one per report of the frame";
    EXPECT_FALSE(hidDevice->Connected());
}

// --- the image checksum -----------------------------------------------------------

std::uint16_t crcOf(const Bytes &bytes)
{
    return loader::CalculateCrc(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// An erased image: 0xFF throughout, or with `phantoms` a zero at indices 3, 7, 11 and so on, as
// the 16-bit checksum expects it.
Bytes pattern(std::size_t length, bool phantoms)
{
    Bytes bytes(length, 0xFF);
    for (std::size_t i = 3; phantoms && i < length; i += 4)
        bytes[i] = 0;
    return bytes;
}

// Gathers the arguments of ProgCrc, so that a test sets the records, the address range and the
// flash window separately and can repeat the calculation for another data width. Ends are
// exclusive; the defaults are an empty range and an empty window.
class ProgCrcTest : public ::testing::Test {
protected:
    void range(std::uint32_t min, std::uint32_t max)
    {
        min_ = min;
        max_ = max;
    }
    void window(std::int32_t start, std::int32_t size)
    {
        windowStart_ = start;
        // Widened before the addition, so that start plus size cannot overflow 32 bits.
        windowEnd_ = std::int64_t{start} + size;
    }
    std::uint16_t crc(std::int32_t bits) const
    {
        return loader::ProgCrc(records, min_, max_, bits, windowStart_, windowEnd_);
    }

    std::vector<loader::TDatarecord> records;

private:
    std::uint32_t min_ = 0, max_ = 0;
    std::int64_t windowStart_ = 0, windowEnd_ = 0;
};

TEST_F(ProgCrcTest, EmptyAndInvertedRangesGiveZero)
{
    range(0x2000, 0x2000);
    EXPECT_EQ(crc(16), 0);
    range(0x3000, 0x2000);
    EXPECT_EQ(crc(16), 0);
}

TEST_F(ProgCrcTest, BlankImageFollowsTheDataWidth)
{
    window(0, 0x10000);
    range(0x1000, 0x1100);
    // An end-of-file record carries no data and must leave the image blank. Of the three widths
    // just 16 has the zero bytes.
    records.push_back(storedRecord(0x01, 0, {}));
    for (int bits : {16, 32, 8})
        EXPECT_EQ(crc(bits), crcOf(pattern(0x100, bits == 16))) << bits;
}

// The device applies an extended segment address (02) until the next address
// record of either kind; the image must place the data where the device writes it.
TEST_F(ProgCrcTest, SegmentAddressPlacesTheDataAfterIt)
{
    window(0, 0x60000);
    range(0x11000, 0x11010);
    Bytes data(16);
    std::iota(data.begin(), data.end(), std::uint8_t{0xA0});
    // The linear record alone would give the base 0x50000. The segment value 0x1000 is shifted
    // left by four bits and replaces it with 0x10000, so the data lands at 0x11000.
    records = {storedRecord(0x04, 0, {0x00, 0x05}), storedRecord(0x02, 0, {0x10, 0x00}),
               storedRecord(0x00, 0x1000, data)};
    EXPECT_EQ(crc(32), crcOf(data));

    // Inserted directly before the data record, the new base 0x20000 applies to it. The data moves
    // to 0x21000 and the old range reads as blank.
    records.insert(records.end() - 1, storedRecord(0x04, 0, {0x00, 0x02}));
    EXPECT_EQ(crc(32), crcOf(pattern(16, false))) << "a linear address record replaces the segment";
    range(0x21000, 0x21010);
    EXPECT_EQ(crc(32), crcOf(data));
}

struct WindowCase {
    const char *name;
    std::int32_t flashStart, flashSize;
    std::uint32_t recordAddress; // a 16-byte record of A0..AF
    std::uint32_t min, max;
};

void PrintTo(const WindowCase &row, std::ostream *os)
{
    *os << row.name;
}

class ProgCrcWindowTest : public ProgCrcTest, public ::testing::WithParamInterface<WindowCase> {};

// Expected images built byte by byte: a data byte counts exactly when it lies in the window.
TEST_P(ProgCrcWindowTest, DataCountsByteByByteInsideTheWindow)
{
    const WindowCase &row = GetParam();
    window(row.flashStart, row.flashSize);
    range(row.min, row.max);
    Bytes data(16);
    std::iota(data.begin(), data.end(), std::uint8_t{0xA0});
    // The address is split as in a hex file: the upper 16 bits go into the type 04 record and the
    // lower 16 into the data record, so 0x55F00 becomes 0x0005 and 0x5F00.
    records = {storedRecord(0x04, 0,
                                  {static_cast<std::uint8_t>(row.recordAddress >> 24),
                                   static_cast<std::uint8_t>(row.recordAddress >> 16)}),
                     storedRecord(0x00, static_cast<std::uint16_t>(row.recordAddress), data)};

    Bytes expected = pattern(row.max - row.min, false);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // In 64 bits the unsigned record address compares correctly with the signed window bounds.
        const std::int64_t address = std::int64_t{row.recordAddress} + i;
        // A byte must lie both in the flash window and in the requested range; otherwise its place
        // keeps the blank 0xFF.
        if (address >= row.flashStart && address < std::int64_t{row.flashStart} + row.flashSize &&
            address >= row.min && address < row.max)
            expected[address - row.min] = data[i];
    }
    EXPECT_EQ(crc(32), crcOf(expected));
}

// The straddling rows cut a record in two. For the window end 0x8000 the record at 0x7FF8 keeps A0
// to A7; for the window start 0x1004 the record at 0x0FF8 keeps AC to AF. The row that starts its
// range at 0x2008 keeps A8 to AF, and a window of size zero keeps nothing, so the image is blank.
INSTANTIATE_TEST_SUITE_P(
    Windows, ProgCrcWindowTest,
    ::testing::Values(WindowCase{"FlashEndingBelow64KiB", 0x1000, 0x7000, 0x1800, 0x1800, 0x1810},
                      WindowCase{"LastPartlyUsedSegment", 0x3000, 0x53000, 0x55F00, 0x55F00, 0x55F10},
                      WindowCase{"RecordStraddlingTheWindowEnd", 0x1000, 0x7000, 0x7FF8, 0x7FF0, 0x8008},
                      WindowCase{"RecordStraddlingTheWindowStart", 0x1004, 0x7000, 0x0FF8, 0x0FF0, 0x1010},
                      WindowCase{"RecordPartlyBeforeTheRange", 0x0, 0x10000, 0x2000, 0x2008, 0x2020},
                      WindowCase{"UnknownWindow", 0, 0, 0x1000, 0x1000, 0x1010}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
