#include "loader/FirmwareImage.h"

#include "loader/Convert.h"
#include "loader/HexRange.h"
#include "loader/LineReader.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace loader {
namespace {

constexpr std::size_t MaxLineLength = 255;
constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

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

// The field of `digits` characters at 1-based position pos; shorter when the line
// ends first. Whole fields of hexadecimal digits, nearly every field of a file,
// take the fast path; the rest goes through the general conversion for its
// short-field rule and its error text.
std::uint32_t hexField(std::string_view line, std::size_t pos, std::size_t digits)
{
    const std::size_t start = pos - 1;
    if (start + digits <= line.size()) {
        std::uint32_t value = 0;
        bool allDigits = true;
        for (std::size_t i = start; i < start + digits && allDigits; ++i) {
            const int d = HexDigitValues[static_cast<unsigned char>(line[i])];
            allDigits = d >= 0;
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        if (allDigits)
            return value;
    }
    return HexToInt(start < line.size() ? line.substr(start, digits) : std::string_view{});
}

TDatarecord parseRecord(std::string_view line, std::size_t lineNumber)
{
    const auto count = static_cast<std::int32_t>(hexField(line, 2, 2));
    hexField(line, 4, 4); // address and type are stored below; read here so a bad field fails first
    hexField(line, 8, 2);
    if (count > MAX_RECORD_DATA)
        throw EHexError("Line " + std::to_string(lineNumber) + ": record of " + std::to_string(count) +
                        " data bytes, at most " + std::to_string(MAX_RECORD_DATA) + " are supported");
    TDatarecord record;
    record.Length = count;
    std::uint8_t sum = 0;
    for (std::int32_t i = 0; i <= count + 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(hexField(line, static_cast<std::size_t>(2 * i + 2), 2));
        record.Data[static_cast<std::size_t>(i)] = byte;
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    if (sum != 0) {
        const std::uint8_t stored = record.Data[static_cast<std::size_t>(count + 4)];
        const auto expected = static_cast<std::uint8_t>(stored - sum);
        throw EHexError("Line " + std::to_string(lineNumber) + ": checksum $" + hex2(stored) +
                        " does not match the computed $" + hex2(expected));
    }
    return record;
}

// Every ":" line of the file, in order; other lines are skipped.
std::vector<TDatarecord> readRecords(std::istream &file, const LineHook &eachLine)
{
    std::vector<TDatarecord> records;
    LineReader lines(file, MaxLineLength + 1); // one more, to see a "\r" before the cut
    std::string line;
    std::size_t lineNumber = 0;
    while (lines.next(line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (lineNumber == 1 && line.starts_with(Utf8ByteOrderMark))
            line.erase(0, Utf8ByteOrderMark.size()); // else an editor's mark hides the first record
        if (line.size() > MaxLineLength)
            line.resize(MaxLineLength);
        if (!line.empty() && line.front() == ':')
            records.push_back(parseRecord(line, lineNumber));
        if (eachLine)
            eachLine();
    }
    return records;
}

} // namespace

FirmwareImage &Image()
{
    static FirmwareImage image;
    return image;
}

bool Load_Program(const std::string &FileName, const LineHook &eachLine)
{
    const std::string path = FileName.substr(0, MaxLineLength);
    std::error_code notStatable;
    if (std::filesystem::is_directory(path, notStatable))
        return false; // opens on POSIX, but is no more readable as text than a missing file
    std::ifstream file(path, std::ios::in);
    if (!file.is_open())
        return false;
    file.exceptions(std::ios::badbit);

    // Read aside and installed only when the whole file was read, so a failed
    // load never leaves a mix of old and new records behind.
    std::vector<TDatarecord> records = readRecords(file, eachLine);

    FirmwareImage &image = Image();
    const DataRange range = ComputeRange(records, image.FLASHSTART, image.FLASHSIZE);
    image.HEX_DATA = std::move(records);
    image.HEX_SIZE = static_cast<std::int32_t>(image.HEX_DATA.size());
    image.DATA_MIN = range.min;
    image.DATA_MAX = range.max;
    return true;
}

void WriteBuf(std::uint8_t *Buf, std::int32_t Base, std::int32_t Len, std::int32_t Val)
{
    auto value = static_cast<std::uint32_t>(Val);
    for (std::int32_t i = 0; i < Len; ++i) {
        Buf[Base + i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

std::uint32_t ReadBuf(const std::uint8_t *Buf, std::int32_t Base, std::int32_t Len)
{
    std::uint32_t value = Buf[Base];
    for (std::int32_t i = 1; i < Len && i < 4; ++i)
        value += static_cast<std::uint32_t>(Buf[Base + i]) << (8 * i);
    return value;
}

} // namespace loader
