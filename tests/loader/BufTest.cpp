/*
 * Checks how WriteBuf stores an integer in a byte buffer and how ReadBuf takes one back out, low
 * byte first both ways. Each case table feeds one parameterised test, which builds its own buffer
 * so that cases share no state. The last test chains the two calls at one offset and length.
 */
#include "loader/FirmwareImage.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Filler that no expected write in the table below produces, so a byte still holding it shows that
// WriteBuf left that position alone.
constexpr std::uint8_t Untouched = 0xEE;

struct WriteCase {
    const char *name;
    std::int32_t base;
    std::int32_t len;
    std::int32_t val;
    std::vector<std::uint8_t> expected; // the whole 8-byte buffer afterwards
};

class WriteBufCases : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteBufCases, StoresLittleEndianAndNothingElse)
{
    const WriteCase &c = GetParam();
    std::vector<std::uint8_t> buf(8, Untouched);
    loader::WriteBuf(buf.data(), c.base, c.len, c.val);
    EXPECT_EQ(buf, c.expected);
}

constexpr std::uint8_t U = Untouched;

// -2 has the pattern 0xFFFFFFFE, so five bytes from offset 1 become FE FF FF FF 00: the fifth is
// zero, not a sign extension. A value too wide for the length loses its high bits, as 0x1FF in one
// byte leaves FF.
INSTANTIATE_TEST_SUITE_P(
    Values, WriteBufCases,
    ::testing::Values(WriteCase{"fourBytes", 0, 4, 0x12345678, {0x78, 0x56, 0x34, 0x12, U, U, U, U}},
                      WriteCase{"zeroLengthWritesNothing", 0, 0, 0x12345678, {U, U, U, U, U, U, U, U}},
                      WriteCase{"negativeLengthWritesNothing", 2, -1, 0x12345678, {U, U, U, U, U, U, U, U}},
                      WriteCase{"sixBytesPadWithZero", 0, 6, 0x12345678, {0x78, 0x56, 0x34, 0x12, 0, 0, U, U}},
                      WriteCase{"oneByteAtBase", 3, 1, 0x1FF, {U, U, U, 0xFF, U, U, U, U}},
                      WriteCase{"negativeValueShiftsUnsigned", 1, 5, -2, {U, 0xFE, 0xFF, 0xFF, 0xFF, 0, U, U}},
                      WriteCase{"twoBytesOfAddress", 4, 2, 0x00ABCDEF, {U, U, U, U, 0xEF, 0xCD, U, U}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ReadCase {
    const char *name;
    std::int32_t base;
    std::int32_t len;
    std::uint32_t expected;
};

class ReadBufCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadBufCases, ReadsLittleEndian)
{
    const std::array<std::uint8_t, 6> buf{0x78, 0x56, 0x34, 0x12, 0x9A, 0xBC};
    EXPECT_EQ(loader::ReadBuf(buf.data(), GetParam().base, GetParam().len), GetParam().expected);
}

// A length of zero or less still yields the byte at base, so base 2 with length -5 gives 0x34.
INSTANTIATE_TEST_SUITE_P(Values, ReadBufCases,
                         ::testing::Values(ReadCase{"fourBytes", 0, 4, 0x12345678}, ReadCase{"oneByte", 0, 1, 0x78},
                                           ReadCase{"zeroLengthStillReadsFirstByte", 0, 0, 0x78},
                                           ReadCase{"negativeLengthReadsFirstByte", 2, -5, 0x34},
                                           ReadCase{"twoBytesAtBase", 1, 2, 0x3456},
                                           ReadCase{"bytesAfterTheFourthAddNothing", 0, 6, 0x12345678},
                                           ReadCase{"highBytesDoNotOverflow", 2, 4, 0xBC9A1234}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WriteBufReadBuf, RoundTripFourBytes)
{
    for (std::int32_t value : {0, 1, -1, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u), 0x00C0FFEE}) {
        std::array<std::uint8_t, 8> buf{};
        loader::WriteBuf(buf.data(), 3, 4, value);
        // ReadBuf's result is compared as unsigned, so -1 must come back as 0xFFFFFFFF.
        EXPECT_EQ(loader::ReadBuf(buf.data(), 3, 4), static_cast<std::uint32_t>(value));
    }
}

} // namespace
