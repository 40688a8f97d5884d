/*
 * Builds the serial number's records and splices them into a copy of the file's. The address range
 * is checked first, against the 32-bit limit and against the file's data. Then the base in effect
 * at the insertion point is found, the bytes are cut into records that switch the base where
 * needed, and the old base is restored behind them.
 */
#include "loader/SerialRecords.h"

#include "loader/RecordAddresses.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace loader {
namespace {

constexpr std::size_t BYTES_PER_RECORD = 16;
constexpr std::int64_t ADDRESS_SPACE_END = std::int64_t{1} << 32;

std::string hexAddress(std::int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%.6llX", static_cast<unsigned long long>(value));
    return text;
}

// Lays a record out as in the file: length, offset high byte first, type, data, checksum. The data
// must leave room in Data for these five other bytes.
TDatarecord makeRecord(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data)
{
    TDatarecord record;
    record.Length = static_cast<std::int32_t>(data.size());
    record.Data[0] = static_cast<std::uint8_t>(data.size());
    record.Data[1] = static_cast<std::uint8_t>(offset >> 8);
    record.Data[2] = static_cast<std::uint8_t>(offset & 0xFF);
    record.Data[3] = type;
    std::copy(data.begin(), data.end(), record.Data.begin() + 4);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < data.size() + 4; ++i)
        sum = static_cast<std::uint8_t>(sum + record.Data[i]);
    // The negated sum makes all bytes of the record add up to 0 modulo 256: 02 00 00 04 00 01 sums
    // to 07, so the checksum is F9.
    record.Data[data.size() + 4] = static_cast<std::uint8_t>(-sum);
    return record;
}

TDatarecord linearBase(std::uint32_t upper)
{
    const std::uint8_t data[] = {static_cast<std::uint8_t>(upper >> 8),
                                 static_cast<std::uint8_t>(upper & 0xFF)};
    return makeRecord(EXTENDED_LINEAR_ADDRESS, 0, data);
}

// The lowest address in [from, to) that a data record of the file writes.
std::optional<std::int64_t> firstDataIn(const std::vector<TDatarecord> &records, std::int64_t from,
                                        std::int64_t to)
{
    std::optional<std::int64_t> first;
    forEachDataRecord(records, [&](std::int64_t start, const TDatarecord &record) {
        // Clips the record to the range; an empty or outside record leaves nothing. A record of 16
        // bytes at 0x100 against a range from 0x108 gives 0x108. All records are compared, as
        // their addresses need not ascend.
        const std::int64_t overlapStart = std::max(start, from);
        if (overlapStart < std::min(start + record.Length, to) && (!first || overlapStart < *first))
            first = overlapStart;
    });
    return first;
}

} // namespace

std::variant<SharedRecords, std::string> WithSerialNumber(const HexRecords &records, std::uint32_t address,
                                                          std::span<const std::uint8_t> bytes)
{
    const std::vector<TDatarecord> &in = records.HEX_DATA;
    // Counted in 64 bits, since a number that ends on the very last address has an end of 2^32,
    // which 32 bits would wrap to 0.
    const std::int64_t end = std::int64_t{address} + static_cast<std::int64_t>(bytes.size());
    if (end > ADDRESS_SPACE_END)
        return "the serial number at " + hexAddress(address) + " runs past the highest address FFFFFFFF";
    if (const auto overlap = firstDataIn(in, address, end))
        return "the serial number at " + hexAddress(address) + " overlaps the file's data at " +
               hexAddress(*overlap);

    const auto endOfFile =
        std::find_if(in.begin(), in.end(), [](const TDatarecord &r) { return r.Data[3] == END_OF_FILE; });
    // Ends up at the last address record before the insertion point, or stays null when the file's
    // implicit base of 0 still holds. It points into the input, which is not modified here.
    const TDatarecord *baseSetter = nullptr;
    for (auto record = in.begin(); record != endOfFile; ++record)
        if (isAddressRecord(*record))
            baseSetter = &*record;
    // The base in effect there: linear, with its upper 16 bits, or a segment
    // base, which a linear one replaces rather than being offset against.
    bool linear = !baseSetter || baseSetter->Data[3] == EXTENDED_LINEAR_ADDRESS;
    std::uint32_t upper = baseSetter && linear ? baseSetter->Data[4] * 256u + baseSetter->Data[5] : 0;

    std::vector<TDatarecord> added;
    bool baseChanged = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::uint32_t byteAddress = address + static_cast<std::uint32_t>(at);
        // Eight bytes at 0x1FFFC under base 0 become base 1, four bytes at offset FFFC, base 2,
        // four bytes at offset 0000, and lastly base 0 again.
        if (!linear || upper != byteAddress >> 16) {
            linear = true;
            upper = byteAddress >> 16;
            added.push_back(linearBase(upper));
            baseChanged = true;
        }
        // A record never crosses into the next 64 KiB segment.
        const std::size_t room = 0x10000 - (byteAddress & 0xFFFF);
        const std::size_t count = std::min({BYTES_PER_RECORD, bytes.size() - at, room});
        added.push_back(makeRecord(DATA_RECORD, static_cast<std::uint16_t>(byteAddress & 0xFFFF),
                                   bytes.subspan(at, count)));
        at += count;
    }
    // A segment base is put back as the same segment record, not as a linear equivalent. Without a
    // base change there is nothing to restore.
    if (baseChanged)
        added.push_back(baseSetter ? *baseSetter : linearBase(0));

    auto result = std::make_shared<HexRecords>();
    result->HEX_DATA.reserve(in.size() + added.size());
    result->HEX_DATA.insert(result->HEX_DATA.end(), in.begin(), endOfFile);
    result->HEX_DATA.insert(result->HEX_DATA.end(), added.begin(), added.end());
    result->HEX_DATA.insert(result->HEX_DATA.end(), endOfFile, in.end());
    return SharedRecords(std::move(result));
}

} // namespace loader
