#pragma once
// HEX records built in memory, for tests and benchmarks that skip the file.
#include "loader/FirmwareImage.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace testsupport {

// A record's bytes as a HEX line holds them: count, address (high byte first),
// type, data, checksum. checksumError is added to the correct checksum.
inline std::vector<std::uint8_t> hexRecordBytes(std::uint8_t type, std::uint16_t address,
                                                const std::vector<std::uint8_t> &data,
                                                std::uint8_t checksumError = 0)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF) + checksumError));
    return bytes;
}

// The same record as the loader stores it. A record longer than the store holds
// is a fault of the calling test, not something to write past the store for.
inline loader::TDatarecord storedRecord(std::uint8_t type, std::uint16_t address,
                                        const std::vector<std::uint8_t> &data)
{
    loader::TDatarecord r;
    const auto bytes = hexRecordBytes(type, address, data);
    if (bytes.size() > r.Data.size())
        throw std::length_error("a stored HEX record holds at most 60 data bytes");
    r.Length = static_cast<std::int32_t>(data.size());
    std::copy_n(bytes.begin(), bytes.size(), r.Data.begin());
    return r;
}

} // namespace testsupport
