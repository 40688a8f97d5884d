/*
 * Checks the frame code in both directions: a body is encoded into an escaped frame, the frame is
 * cut into reports, and reports are decoded back. One FrameBuffers object per test holds the
 * transmit and the receive side, and the fixture's helpers copy out just the bytes that the length
 * fields mark as used. Expected frames come from literal tables or from frameOf, which shares
 * CalculateCrc with the code under test but does its own escaping. The decoder keeps a valid frame
 * until RXFRAMEVALID is cleared, so tests that decode repeatedly must reset or release it.
 */
#include "loader/FrameCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Start byte, body and checksum escaped, end byte: built here without the encoder.
Bytes frameOf(const Bytes &body)
{
    Bytes unescaped = body;
    // The checksum covers the plain body, before any escape bytes are added.
    const std::uint16_t crc = loader::CalculateCrc(body.data(), static_cast<std::uint32_t>(body.size()));
    // Low byte first: body {0x02} has checksum 0x2042 and is followed by 0x42, 0x20.
    unescaped.push_back(static_cast<std::uint8_t>(crc));
    unescaped.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes frame{loader::SOH};
    // The checksum bytes pass through the same escaping as the body. Body {0x01} has checksum
    // 0x1021, so its high byte 0x10 goes out as 0x10 0x10.
    for (std::uint8_t b : unescaped) {
        if (b == loader::SOH || b == loader::EOT || b == loader::DLE)
            frame.push_back(loader::DLE);
        frame.push_back(b);
    }
    frame.push_back(loader::EOT);
    return frame;
}

// Splits a stream into report-sized pieces without filler, so the last piece may be shorter; an
// empty stream gives no pieces.
std::vector<Bytes> cutIntoReports(const Bytes &stream)
{
    std::vector<Bytes> reports;
    for (std::size_t at = 0; at < stream.size(); at += hid::REPORT_PAYLOAD_SIZE) {
        const auto end = std::min(stream.size(), at + hid::REPORT_PAYLOAD_SIZE);
        reports.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                             stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return reports;
}

class FrameTest : public ::testing::Test {
protected:
    loader::FrameBuffers &Frames() { return frames_; }

    // Copies only TXPACKETLEN bytes, because an earlier, longer frame may have left bytes behind
    // them.
    Bytes txFrame() const
    {
        return {frames_.TXPACKET.begin(), frames_.TXPACKET.begin() + frames_.TXPACKETLEN};
    }
    // The result includes the two checksum bytes that the decoder stores after the body.
    Bytes rxData() const { return {frames_.RXDATA.begin(), frames_.RXDATA.begin() + frames_.RXDATALEN}; }

    // One call stands for one report. The split matters, since a pending escape is dropped at the
    // end of a report.
    void decode(const Bytes &report)
    {
        loader::BuildRxFrame(frames_, report.data(), static_cast<std::int32_t>(report.size()));
    }

    std::vector<loader::ReportBlock> sentReports() const
    {
        std::vector<loader::ReportBlock> reports;
        loader::SendFrameReports(frames_,
                                 [&](const loader::ReportBlock &block) { reports.push_back(block); });
        return reports;
    }

private:
    loader::FrameBuffers frames_;
};

// --- encoding -------------------------------------------------------------

struct EncodeCase {
    // Also becomes the suffix of the test name, so it must be unique in its table and use only
    // letters, digits and underscores.
    const char *name;
    Bytes body;
    Bytes frame;
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of a dump of its bytes.
void PrintTo(const EncodeCase &row, std::ostream *os)
{
    *os << row.name;
}

class EncodeFrameBuilds : public FrameTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeFrameBuilds, EscapedFrame)
{
    ASSERT_TRUE(loader::EncodeFrame(Frames(), GetParam().body));
    EXPECT_EQ(txFrame(), GetParam().frame);
    // The length computed from the body alone must count the escapes too: 7 for body {0x01}, not
    // 5.
    EXPECT_EQ(loader::EncodedFrameLength(GetParam().body), GetParam().frame.size());
}

INSTANTIATE_TEST_SUITE_P(Vectors, EncodeFrameBuilds,
                         ::testing::Values(EncodeCase{"bodyAndCrcHighByteEscaped",
                                                      {0x01},
                                                      {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
                                           EncodeCase{"noEscape02", {0x02}, {0x01, 0x02, 0x42, 0x20, 0x04}},
                                           EncodeCase{"noEscape05", {0x05}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
                                           EncodeCase{"readCrcRequest",
                                                      {0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},
                                                      {0x01, 0x10, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10,
                                                       0x01, 0x00, 0x00, 0x72, 0x38, 0x04}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FrameTest, EveryByteValueSurvivesEncodingAndDecoding)
{
    // An int counter, since an 8-bit one would wrap from 255 to 0 and the loop would not end.
    for (int value = 0; value < 256; ++value) {
        // The value stands twice in a row, so escaped bytes also meet each other: 0x10 becomes
        // 0x10 0x10 0x10 0x10.
        const Bytes body{0x07, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value)};
        // Without the reset, the valid frame of the previous round would still be waiting and the
        // decoder would ignore this one.
        Frames().reset();
        ASSERT_TRUE(loader::EncodeFrame(Frames(), body));
        EXPECT_EQ(txFrame(), frameOf(body)) << "byte " << value;
        decode(txFrame());
        ASSERT_TRUE(Frames().RXFRAMEVALID) << "byte " << value;
        const Bytes received = rxData();
        // The two checksum bytes follow the body, so only the first three bytes are compared. The
        // assertion above ends the test before these iterators could run past an empty result.
        EXPECT_EQ(Bytes(received.begin(), received.begin() + 3), body) << "byte " << value;
    }
}

struct OversizeCase {
    const char *name;
    std::uint8_t fill;
    std::size_t fits; // longest body of 'fill' bytes whose frame fits 1001 bytes
};

void PrintTo(const OversizeCase &row, std::ostream *os)
{
    *os << row.name;
}

class EncodeFrameRefuses : public FrameTest, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(EncodeFrameRefuses, BodyWhoseFrameExceedsTheBuffer)
{
    const Bytes longest(GetParam().fits, GetParam().fill);
    ASSERT_TRUE(loader::EncodeFrame(Frames(), longest));
    EXPECT_LE(Frames().TXPACKETLEN, 1001);
    // The lower bound shows that the body really reaches the limit. It is 1000 because doubled
    // bytes move the length in steps of two.
    EXPECT_GE(Frames().TXPACKETLEN, 1000);

    // A copy of the whole buffer, to show that a refused body writes nothing into it.
    const auto before = Frames().TXPACKET;
    EXPECT_FALSE(loader::EncodeFrame(Frames(), Bytes(GetParam().fits + 1, GetParam().fill)));
    // A refusal also drops the earlier frame: its bytes stay, but with length 0 there is nothing
    // left to send.
    EXPECT_EQ(Frames().TXPACKETLEN, 0);
    EXPECT_EQ(loader::FrameReportCount(Frames()), 0);
    EXPECT_TRUE(sentReports().empty());
    EXPECT_EQ(Frames().TXPACKET, before);
}

// Zeros have checksum 0 (no escapes): frame = body + 4. DLE doubles every byte;
// the checksums of 498 and 499 of them (0xD054, 0x8D4C) need no escape: 1000, 1002.
INSTANTIATE_TEST_SUITE_P(Bounds, EncodeFrameRefuses,
                         ::testing::Values(OversizeCase{"plainBytes", 0x00, 997},
                                           OversizeCase{"allEscaped", 0x10, 498}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FrameTest, EmptyBodyIsRefused)
{
    EXPECT_FALSE(loader::EncodeFrame(Frames(), Bytes{}));
    EXPECT_EQ(loader::FrameReportCount(Frames()), 0);
}

// --- cutting into reports ---------------------------------------------------

struct CutCase {
    const char *name;
    std::size_t frameLength;
    std::size_t reports;
};

void PrintTo(const CutCase &row, std::ostream *os)
{
    *os << row.name;
}

class FrameIsCut : public FrameTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(FrameIsCut, IntoReportsWithZeroFiller)
{
    // An earlier, longer frame leaves non-zero bytes behind the new one.
    ASSERT_TRUE(loader::EncodeFrame(Frames(), Bytes(400, 0x55)));
    // Four bytes are start, end and checksum. A frame length of 4 would mean an empty body, which
    // is refused, and a smaller one would wrap the unsigned subtraction.
    const Bytes body(GetParam().frameLength - 4, 0x00); // checksum 0: no escapes
    ASSERT_TRUE(loader::EncodeFrame(Frames(), body));
    ASSERT_EQ(txFrame().size(), GetParam().frameLength);

    const auto reports = sentReports();
    ASSERT_EQ(reports.size(), GetParam().reports);
    EXPECT_EQ(loader::FrameReportCount(Frames()), static_cast<std::int32_t>(GetParam().reports));
    Bytes wire;
    for (const auto &r : reports)
        wire.insert(wire.end(), r.begin(), r.end());
    Bytes expected = frameOf(body);
    // A 65-byte frame takes two reports, so 63 zeros must follow it. Bytes left from the longer
    // frame would show up here.
    expected.resize(GetParam().reports * hid::REPORT_PAYLOAD_SIZE, 0x00);
    EXPECT_EQ(wire, expected);
}

// The counts are the length divided by 64, rounded up: 1001 bytes fill 15 reports and put 41 bytes
// into the 16th.
INSTANTIATE_TEST_SUITE_P(Lengths, FrameIsCut,
                         ::testing::Values(CutCase{"shortFrame", 5, 1}, CutCase{"oneFullReport", 64, 1},
                                           CutCase{"oneByteOver", 65, 2}, CutCase{"twoFullReports", 128, 2},
                                           CutCase{"largestFrame", 1001, 16}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FrameTest, CuttingOutsideTheFrameGivesFiller)
{
    ASSERT_TRUE(loader::EncodeFrame(Frames(), Bytes(100, 0x33)));
    loader::ReportBlock block;
    // A non-zero pattern, so a call that left the block untouched would fail the comparison with
    // an all-zero block.
    block.fill(0xEE);
    loader::CutFrameReport(Frames(), 5, block);
    EXPECT_EQ(block, loader::ReportBlock{});
    block.fill(0xEE);
    loader::CutFrameReport(Frames(), -1, block);
    EXPECT_EQ(block, loader::ReportBlock{});
}

// --- decoding ---------------------------------------------------------------

struct DecodeCase {
    const char *name;
    // Fed to the decoder in this order, on the same buffers.
    std::vector<Bytes> reports;
    bool valid;
    // The stored bytes after the last report: unescaped, with the checksum, and also given for
    // frames that are not valid.
    Bytes rxData;
};

void PrintTo(const DecodeCase &row, std::ostream *os)
{
    *os << row.name;
}

class BuildRxFrameDecodes : public FrameTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(BuildRxFrameDecodes, Reports)
{
    for (const Bytes &report : GetParam().reports)
        decode(report);
    EXPECT_EQ(Frames().RXFRAMEVALID, GetParam().valid);
    EXPECT_EQ(rxData(), GetParam().rxData);
    // At most 999 bytes are stored, at indexes 0 to 998, so the last two places must still be zero
    // in each case.
    EXPECT_EQ(Frames().RXDATA[999], 0);
    EXPECT_EQ(Frames().RXDATA[1000], 0);
}

Bytes repeated(std::size_t n, std::uint8_t b)
{
    return Bytes(n, b);
}

// Takes the first part by value, so the caller's vector is not changed.
Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A body whose stored form (body + checksum) is 'stored' bytes long.
std::vector<Bytes> reportsOfBody(std::size_t bodyLength)
{
    // The argument counts the body without its checksum: 996 gives 998 stored bytes.
    return cutIntoReports(frameOf(repeated(bodyLength, 0x20)));
}

// What the receive buffer should hold for that body: the bytes themselves, then the checksum, low
// byte first.
Bytes storedForm(std::size_t bodyLength)
{
    const Bytes body = repeated(bodyLength, 0x20);
    const auto crc = loader::CalculateCrc(body.data(), static_cast<std::uint32_t>(bodyLength));
    return concat(body, {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
}

// In escapeDoesNotCrossReports the 0x01 that opens the second report counts as a start byte, so
// only 0x21 and the escaped 0x10 are stored, a checksum with no body. emptyBodyNeverValid fails
// although the checksum of nothing is 0 and matches. In missingStartAppendsToOlderBytes no start
// byte empties the buffer, so the good bytes land behind the two older ones and the checksum
// fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildRxFrameDecodes,
    ::testing::Values(
        DecodeCase{"frameThenUnreadBytes",
                   {{0x01, 0x03, 0x63, 0x30, 0x04, 0x01, 0x05, 0xA5, 0x50, 0x04}},
                   true,
                   {0x03, 0x63, 0x30}},
        DecodeCase{"escapedEndByteIsData",
                   {{0x01, 0x10, 0x04, 0x34, 0x12, 0xE2, 0x27, 0x04}},
                   true,
                   {0x04, 0x34, 0x12, 0xE2, 0x27}},
        DecodeCase{"escapedStartByteDoesNotRestart",
                   {{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
                   true,
                   {0x01, 0x21, 0x10}},
        DecodeCase{"badChecksumKeepsBytes", {{0x01, 0x03, 0x63, 0x31, 0x04}}, false, {0x03, 0x63, 0x31}},
        DecodeCase{"badChecksumThenGoodFrame",
                   {{0x01, 0x03, 0x63, 0x31, 0x04}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
                   true,
                   {0x05, 0xA5, 0x50}},
        DecodeCase{
            "escapeDoesNotCrossReports", {{0x01, 0x10}, {0x01, 0x21, 0x10, 0x10, 0x04}}, false, {0x21, 0x10}},
        DecodeCase{"secondFrameIgnoredWhileOneWaits",
                   {{0x01, 0x03, 0x63, 0x30, 0x04}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
                   true,
                   {0x03, 0x63, 0x30}},
        DecodeCase{"emptyBodyNeverValid", {{0x01, 0x00, 0x00, 0x04}}, false, {0x00, 0x00}},
        DecodeCase{"missingStartAppendsToOlderBytes",
                   {{0x01, 0x07, 0x07, 0x04}, {0x03, 0x63, 0x30, 0x04}},
                   false,
                   {0x07, 0x07, 0x03, 0x63, 0x30}},
        DecodeCase{"longestFrame", reportsOfBody(996), true, storedForm(996)},
        // 999 stored bytes: the wrap check before the end byte empties the buffer.
        DecodeCase{"wrapAtEndByte", reportsOfBody(997), false, {}},
        // The 1000th byte wraps to the start; the checksum then fails.
        DecodeCase{"wrapInsideFrame", reportsOfBody(998), false, {storedForm(998).back()}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FrameTest, ConsumerReleasesTheMailbox)
{
    decode({0x01, 0x03, 0x63, 0x30, 0x04});
    // Arrives while the first frame is still marked valid, so it must be dropped rather than
    // overwrite it.
    decode({0x01, 0x05, 0xA5, 0x50, 0x04});
    ASSERT_TRUE(Frames().RXFRAMEVALID);
    EXPECT_EQ(Frames().RXDATA[0], 0x03);

    // Clearing the flag is all the consumer does to hand the buffer back; the next start byte then
    // replaces the old data.
    Frames().RXFRAMEVALID = false;
    decode({0x01, 0x05, 0xA5, 0x50, 0x04});
    ASSERT_TRUE(Frames().RXFRAMEVALID);
    EXPECT_EQ(rxData(), (Bytes{0x05, 0xA5, 0x50}));
}

TEST_F(FrameTest, DecodingLeavesTheTransmitSideAlone)
{
    // Encoded first, so that a decoder writing into the transmit fields would spoil this frame.
    ASSERT_TRUE(loader::EncodeFrame(Frames(), Bytes{0x02}));
    decode({0x01, 0x05, 0xA5, 0x50, 0x04});
    EXPECT_EQ(txFrame(), (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));
}

} // namespace
