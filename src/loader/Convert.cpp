/*
 * Turns text into 32-bit integers and makes file text printable. Both number readers share one
 * digit loop, which adds up in 64 bits against a limit its caller picks, and both fail through one
 * throwing helper that quotes the text escaped.
 */
#include "loader/Convert.h"

#include <limits>

namespace loader {
namespace {

[[noreturn]] void invalid(std::string_view text)
{
    throw EConvertError("\"" + Escaped(text) + "\" is an invalid integer");
}

int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    // A character that is no digit keeps -1, which is below the base and so comes back unchanged;
    // 'A' in base 10 is 10 and is turned into -1.
    return v < base ? v : -1;
}

// Accumulates digits; false on an empty run, a bad digit or a value past 'limit'.
bool parseDigits(std::string_view digits, int base, std::uint64_t limit, std::uint64_t &out)
{
    if (digits.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = digitValue(c, base);
        if (d < 0)
            return false;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Checked after each digit, so the value never exceeds 32 bits before the next
        // multiplication and the 64-bit sum cannot wrap, however long the text.
        if (value > limit)
            return false;
    }
    out = value;
    return true;
}

} // namespace

std::string Escaped(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 80 up would be negative and pass for control bytes
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            escaped += "\\\\";
        else if (byte < 0x20 || byte == 0x7F)
            escaped += {'\\', 'x', digits[byte >> 4], digits[byte & 0x0F]};
        else
            escaped += c;
    }
    return escaped;
}

std::int32_t StrToInt(std::string_view text)
{
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    std::uint64_t value = 0;
    if (!rest.empty() && rest.front() == '$') {
        // "$FFFFFFFF" is -1, as a 32-bit hexadecimal literal reads.
        rest.remove_prefix(1);
        if (!parseDigits(rest, 16, std::numeric_limits<std::uint32_t>::max(), value))
            invalid(text);
        const auto bits = static_cast<std::uint32_t>(value);
        // Widened before the sign is applied, since negating the lowest 32-bit value would
        // overflow. "-$FFFFFFFF" gives 1.
        const auto magnitude = static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
        return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    }
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const std::uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    if (!parseDigits(rest, 10, limit, value))
        invalid(text);
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                              : static_cast<std::int64_t>(value));
}

std::uint32_t HexToInt(std::string_view digits)
{
    std::uint64_t value = 0;
    if (!parseDigits(digits, 16, std::numeric_limits<std::uint32_t>::max(), value))
        invalid("$" + std::string(digits));
    return static_cast<std::uint32_t>(value);
}

} // namespace loader
