#include "loader/HexRecordLine.h"

#include "loader/Convert.h"
#include "loader/HexRange.h"
#include "loader/RecordAddresses.h"

#include <array>
#include <string>

namespace loader {
namespace {

constexpr std::array<std::int8_t, 256> HexDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int d = 0; d < 10; ++d)
        values['0' + d] = static_cast<std::int8_t>(d);
    for (int d = 0; d < 6; ++d) {
        values['A' + d] = static_cast<std::int8_t>(10 + d);
        values['a' + d] = static_cast<std::int8_t>(10 + d);
    }
    return values;
}();

// The field of `digits` characters at 1-based position pos (the ":" is position
// 1); shorter when the line ends first. Whole fields of hexadecimal digits,
// nearly every field of a file, take the fast path; the rest goes through the
// general conversion for its short-field rule and its error text.
std::uint32_t hexField(std::string_view record, std::size_t pos, std::size_t digits)
{
    const std::size_t start = pos - 1;
    if (start + digits <= record.size()) {
        std::uint32_t value = 0;
        bool allDigits = true;
        for (std::size_t i = start; i < start + digits && allDigits; ++i) {
            const int d = HexDigitValues[static_cast<unsigned char>(record[i])];
            allDigits = d >= 0;
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        if (allDigits)
            return value;
    }
    return HexToInt(start < record.size() ? record.substr(start, digits) : std::string_view{});
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view withoutLeadingBlanks(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first]))
        ++first;
    return text.substr(first);
}

std::string_view withoutTrailingBlanks(std::string_view text)
{
    std::size_t length = text.size();
    while (length > 0 && isBlank(text[length - 1]))
        --length;
    return text.substr(0, length);
}

void checkSum(const TDatarecord &record, std::uint8_t sum)
{
    if (sum == 0)
        return;
    const std::uint8_t stored = record.Data[static_cast<std::size_t>(record.Length + 4)];
    throw EHexError("checksum $" + hex2(stored) + " does not match the computed $" +
                    hex2(static_cast<std::uint8_t>(stored - sum)));
}

// A second record, or a comment, on the line would be dropped without a word.
void checkNothingFollows(std::string_view record, std::int32_t count)
{
    const auto recordLength = static_cast<std::size_t>(2 * count + 11);
    const std::string_view rest = withoutTrailingBlanks(withoutLeadingBlanks(
        recordLength < record.size() ? record.substr(recordLength) : std::string_view{}));
    if (!rest.empty())
        throw EHexError("unexpected \"" + Escaped(rest) + "\" after the checksum");
}

// Without its two bytes the new base would come from whatever follows the count.
void checkAddressRecordCount(std::uint32_t type, std::int32_t count)
{
    if ((type != EXTENDED_LINEAR_ADDRESS && type != EXTENDED_SEGMENT_ADDRESS) || count == 2)
        return;
    throw EHexError(
        std::string(type == EXTENDED_LINEAR_ADDRESS ? "an extended linear" : "an extended segment") +
        " address record holds 2 data bytes, not " + std::to_string(count));
}

// Count, address, type, data and checksum, each two digits from position 2 on,
// when the line holds them all as hexadecimal digits: the common case, decoded
// without a test per digit. False leaves the rest to readFields.
bool decodeWholeRecord(std::string_view text, std::int32_t count, TDatarecord &record)
{
    const auto bytes = static_cast<std::size_t>(count + 5);
    if (count > MAX_RECORD_DATA || text.size() < 1 + 2 * bytes)
        return false;
    const auto *digits = reinterpret_cast<const unsigned char *>(text.data()) + 1;
    int invalid = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int high = HexDigitValues[digits[2 * i]];
        const int low = HexDigitValues[digits[2 * i + 1]];
        invalid |= high | low; // negative once any digit is not hexadecimal
        record.Data[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return invalid >= 0;
}

// Field by field, so the first field that does not convert fails with its own
// text, and a field that the line cuts off after one digit reads as that digit.
void readFields(std::string_view text, std::int32_t count, TDatarecord &record)
{
    hexField(text, 4, 4);
    const std::uint32_t type = hexField(text, 8, 2);
    if (count > MAX_RECORD_DATA)
        throw EHexError("record of " + std::to_string(count) + " data bytes, at most " +
                        std::to_string(MAX_RECORD_DATA) + " are supported");
    checkAddressRecordCount(type, count);
    for (std::int32_t i = 0; i <= count + 4; ++i)
        record.Data[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(hexField(text, static_cast<std::size_t>(2 * i + 2), 2));
}

std::uint8_t byteSum(const TDatarecord &record)
{
    std::uint8_t sum = 0;
    for (std::int32_t i = 0; i < record.Length + 5; ++i)
        sum = static_cast<std::uint8_t>(sum + record.Data[static_cast<std::size_t>(i)]);
    return sum;
}

} // namespace

bool IsRecordLine(std::string_view line)
{
    const std::string_view text = withoutLeadingBlanks(line);
    return !text.empty() && text.front() == ':';
}

void ReadRecordLine(std::string_view line, TDatarecord &record)
{
    const std::string_view text = withoutLeadingBlanks(line);
    const auto count = static_cast<std::int32_t>(hexField(text, 2, 2));
    if (decodeWholeRecord(text, count, record))
        checkAddressRecordCount(record.Data[3], count);
    else
        readFields(text, count, record);
    record.Length = count;
    checkSum(record, byteSum(record));
    checkNothingFollows(text, count);
}

} // namespace loader
