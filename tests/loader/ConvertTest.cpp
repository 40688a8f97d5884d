/*
 * Pins down which texts StrToInt turns into a 32-bit integer, decimal or hex after "$", and the
 * exact EConvertError message for the texts it refuses.
 */
#include "loader/Convert.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *name;
    const char *text;
    std::int32_t value;
};

class StrToIntAccepts : public ::testing::TestWithParam<Case> {};

TEST_P(StrToIntAccepts, Value)
{
    EXPECT_EQ(loader::StrToInt(GetParam().text), GetParam().value);
}

// Hex may fill all 32 bits, so $FFFFFFFF gives -1, while decimal ends at 2147483647 and the next
// number is among the refused texts below.
INSTANTIATE_TEST_SUITE_P(Texts, StrToIntAccepts,
                         ::testing::Values(Case{"decimal", "1240", 1240}, Case{"hex", "$A5", 0xA5},
                                           Case{"hexLower", "$ff", 255}, Case{"negative", "-12", -12},
                                           Case{"hexFull32", "$FFFFFFFF", -1},
                                           Case{"int32Max", "2147483647", 2147483647}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StrToInt, RefusesWithTheOffendingText)
{
    for (const char *bad : {"", "$", "12x", " 1", "$G1", "2147483648", "$100000000"}) {
        try {
            loader::StrToInt(bad);
            // Reached only when nothing was thrown; without it an accepted text would pass
            // unnoticed.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const loader::EConvertError &e) {
            EXPECT_EQ(std::string(e.what()), std::string("\"") + bad + "\" is an invalid integer");
        }
    }
}

// Originally a NUL ended the message and other control bytes went out raw.
TEST(StrToInt, QuotesControlBytesEscaped)
{
    try {
        // The explicit length of 5 keeps the NUL and the bytes after it; the literal alone would
        // end at "$A".
        loader::StrToInt(std::string("$A\0\x1B\\", 5));
        ADD_FAILURE() << "accepted";
    } catch (const loader::EConvertError &e) {
        EXPECT_EQ(std::string(e.what()), "\"$A\\x00\\x1B\\\\\" is an invalid integer");
    }
}

} // namespace
