/*
 * Checks the 16-bit checksum in three steps: its 16-entry table against the polynomial, the
 * function against fixed values, and the function against Python's crcmod on pseudo-random data.
 * The last step passes the inputs through a temporary file and reads the results from a pipe, and
 * is skipped when no interpreter has the module.
 */
#include "loader/FrameCrc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::uint16_t crcOf(const std::vector<std::uint8_t> &data)
{
    return loader::CalculateCrc(data.data(), static_cast<std::uint32_t>(data.size()));
}

// The table serves four bits at a time. Even 0x1021 shifted by 3 is 0x8108 and fits 16 bits, so no
// reduction is needed; entry 3 is 0x1021 xor 0x2042 = 0x3063.
TEST(CrcTable, EachEntryIsTheXorOfThePolynomialShiftedByItsSetBits)
{
    for (unsigned n = 0; n < 16; ++n) {
        unsigned expected = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if (n & (1u << k))
                expected ^= 0x1021u << k;
        }
        EXPECT_EQ(loader::CRC_TABLE[n], expected) << "entry " << n;
    }
}

struct CrcCase {
    const char *name;
    std::vector<std::uint8_t> data;
    std::uint16_t crc;
};

void PrintTo(const CrcCase &row, std::ostream *os)
{
    *os << row.name;
}


class CalculateCrcGives : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CalculateCrcGives, Checksum)
{
    EXPECT_EQ(crcOf(GetParam().data), GetParam().crc);
}

// The empty input shows that the checksum starts at 0 and is not inverted at the end; the single
// byte 0x01 gives the polynomial itself.
INSTANTIATE_TEST_SUITE_P(Vectors, CalculateCrcGives,
                         ::testing::Values(CrcCase{"empty", {}, 0x0000},
                                           CrcCase{"singleByte01", {0x01}, 0x1021},
                                           CrcCase{"checkString", bytes("123456789"), 0x31C3},
                                           CrcCase{"abc", bytes("abc"), 0x9DD6}),
                         [](const auto &info) { return std::string(info.param.name); });

// Independent CRC-16/XMODEM: Debian's python3-crcmod, when an interpreter has it.
std::string interpreterWithCrcmod()
{
    for (const char *python : {"/usr/bin/python3", "python3"}) {
        // The exit status alone tells whether the import worked, so all output is discarded.
        const std::string probe = std::string(python) + " -c 'import crcmod' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0)
            return python;
    }
    // An empty name tells the caller to skip the comparison.
    return {};
}

// Returns one checksum per input, in input order. If the pipe or the script fails, the result is
// shorter, which the caller must check.
std::vector<std::uint16_t> crcmodChecksums(const std::string &python,
                                           const std::vector<std::vector<std::uint8_t>> &inputs)
{
    const auto file = std::filesystem::path(::testing::TempDir()) / "crc-inputs.hex";
    {
        // The enclosing block closes the stream, so all lines are on disk before Python opens the
        // file.
        std::ofstream out(file);
        for (const auto &input : inputs) {
            for (std::uint8_t b : input) {
                // Two digits and the terminating zero.
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                out << hex;
            }
            out << '\n';
        }
    }
    const std::string command =
        python + " -c 'import sys, crcmod.predefined\n"
                 "f = crcmod.predefined.mkCrcFun(\"xmodem\")\n"
                 "for line in open(sys.argv[1]): print(f(bytes.fromhex(line.strip())))' " +
        file.string();
    std::vector<std::uint16_t> result;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        unsigned value = 0;
        while (std::fscanf(pipe, "%u", &value) == 1)
            result.push_back(static_cast<std::uint16_t>(value));
        // Waits for the interpreter to end, so the file is no longer in use when it is removed.
        pclose(pipe);
    }
    std::filesystem::remove(file);
    return result;
}

TEST(CalculateCrc, MatchesAnIndependentXmodemChecksumOnRandomData)
{
    const std::string python = interpreterWithCrcmod();
    if (python.empty())
        GTEST_SKIP() << "python3-crcmod is not installed";

    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t length : {1u, 2u, 3u, 63u, 64u, 65u, 255u, 256u, 999u, 1001u, 4096u}) {
        std::vector<std::uint8_t> data(length);
        for (auto &b : data)
            b = static_cast<std::uint8_t>(random());
        inputs.push_back(std::move(data));
    }
    const std::vector<std::uint16_t> expected = crcmodChecksums(python, inputs);
    // Must stop the test here, since the loop below indexes both vectors with the same counter.
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(crcOf(inputs[i]), expected[i]) << inputs[i].size() << " bytes";
}

} // namespace
