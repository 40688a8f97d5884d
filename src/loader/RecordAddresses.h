#pragma once
// Absolute addresses of stored records. An extended linear address record (04)
// sets the upper 16 bits, an extended segment address record (02) a base of
// segment x 16; either holds for the records after it until the next one of
// the two replaces it. The device is sent both kinds unchanged and applies them
// itself; the host applies them here for its own range, checksum and images.
#include "loader/FirmwareImage.h"

#include <cstdint>
#include <vector>

namespace loader {

constexpr std::uint8_t DATA_RECORD = 0x00;
constexpr std::uint8_t END_OF_FILE = 0x01;
constexpr std::uint8_t EXTENDED_SEGMENT_ADDRESS = 0x02;
constexpr std::uint8_t EXTENDED_LINEAR_ADDRESS = 0x04;

inline bool isAddressRecord(const TDatarecord &record)
{
    return record.Data[3] == EXTENDED_LINEAR_ADDRESS || record.Data[3] == EXTENDED_SEGMENT_ADDRESS;
}

// The base that an address record sets.
inline std::int64_t addressBase(const TDatarecord &record)
{
    const std::int64_t value = record.Data[4] * 256 + record.Data[5];
    return record.Data[3] == EXTENDED_LINEAR_ADDRESS ? value << 16 : value << 4;
}

// Calls visit(absoluteStart, record) for every record other than an address
// record (data, end of file, start address, ...), in file order.
template <typename Visit> void forEachAddressedRecord(const std::vector<TDatarecord> &records, Visit &&visit)
{
    std::int64_t base = 0;
    for (const TDatarecord &record : records) {
        if (isAddressRecord(record))
            base = addressBase(record);
        else
            visit(base + (record.Data[1] * 256 + record.Data[2]), record);
    }
}

// Calls visit(absoluteStart, record) for every data record (type 00), in file order.
template <typename Visit> void forEachDataRecord(const std::vector<TDatarecord> &records, Visit &&visit)
{
    forEachAddressedRecord(records, [&visit](std::int64_t start, const TDatarecord &record) {
        if (record.Data[3] == DATA_RECORD)
            visit(start, record);
    });
}

} // namespace loader
