// Properties of the HEX line parser on arbitrary lines:
// - it reads only the bytes of the line it is given (each line is an exact-size
//   heap copy, so AddressSanitizer sees a read past its end);
// - it refuses with EConvertError or EHexError and nothing else;
// - a record it takes is whole: its count is Length and at most 60, its bytes
//   sum to 0, nothing is stored past its checksum, and an address record holds
//   two data bytes;
// - a record it takes reads back the same when written out again, in upper or
//   lower case, with blanks around it;
// - a record written from the input's bytes (count, address, type, data and
//   the checksum that belongs to them) is taken as it was written.
#include "loader/Convert.h"
#include "loader/FirmwareImage.h"
#include "loader/HexRecordLine.h"
#include "loader/RecordAddresses.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using loader::TDatarecord;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Parses a copy of exactly the line's bytes; empty when the line is refused.
std::optional<TDatarecord> parse(std::string_view line)
{
    const auto copy = std::make_unique<char[]>(line.size());
    std::copy(line.begin(), line.end(), copy.get());
    TDatarecord record;
    try {
        loader::ReadRecordLine(std::string_view(copy.get(), line.size()), record);
    } catch (const loader::EConvertError &) {
        return std::nullopt;
    } catch (const loader::EHexError &) {
        return std::nullopt;
    }
    return record;
}

void checkWhole(const TDatarecord &record)
{
    check(record.Length >= 0 && record.Length <= loader::MAX_RECORD_DATA);
    check(record.Data[0] == record.Length);
    const auto stored = static_cast<std::size_t>(record.Length + 5);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < stored; ++i)
        sum = static_cast<std::uint8_t>(sum + record.Data[i]);
    check(sum == 0);
    for (std::size_t i = stored; i < record.Data.size(); ++i)
        check(record.Data[i] == 0);
    if (loader::isAddressRecord(record))
        check(record.Length == 2);
}

std::string written(const TDatarecord &record, bool lowerCase)
{
    constexpr char upper[] = "0123456789ABCDEF";
    constexpr char lower[] = "0123456789abcdef";
    const char *digits = lowerCase ? lower : upper;
    std::string line = ":";
    for (std::size_t i = 0; i < static_cast<std::size_t>(record.Length + 5); ++i) {
        line += digits[record.Data[i] >> 4];
        line += digits[record.Data[i] & 0x0F];
    }
    return line;
}

void checkReadsBack(const TDatarecord &record)
{
    for (const std::string &line : {written(record, false), " \t" + written(record, true) + "\t "}) {
        const auto again = parse(line);
        check(again.has_value());
        check(again->Length == record.Length && again->Data == record.Data);
    }
}

// A record from the input's bytes: count (0..60), address, type, data, checksum.
TDatarecord recordFrom(const std::uint8_t *data, std::size_t size)
{
    TDatarecord record;
    const std::int32_t count = size == 0 ? 0 : data[0] % (loader::MAX_RECORD_DATA + 1);
    record.Length = count;
    record.Data[0] = static_cast<std::uint8_t>(count);
    std::uint8_t sum = record.Data[0];
    for (std::size_t i = 1; i < static_cast<std::size_t>(count + 4); ++i) {
        record.Data[i] = i < size ? data[i] : 0;
        sum = static_cast<std::uint8_t>(sum + record.Data[i]);
    }
    record.Data[static_cast<std::size_t>(count + 4)] = static_cast<std::uint8_t>(-sum);
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    if (const auto record = parse(line)) {
        checkWhole(*record);
        checkReadsBack(*record);
    }
    const TDatarecord built = recordFrom(data, size);
    const auto taken = parse(written(built, false));
    // Only an address record with other than two data bytes may be refused.
    check(taken.has_value() || (loader::isAddressRecord(built) && built.Length != 2));
    if (taken)
        check(taken->Length == built.Length && taken->Data == built.Data);
    return 0;
}
