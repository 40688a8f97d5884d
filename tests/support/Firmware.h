#pragma once
// Firmware files made for a test, with every data byte they hold by address, so
// a test can hold a device's flash against the file.
#include "loader/HexTestFiles.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct Firmware {
    std::string text;
    std::map<std::uint32_t, std::uint8_t> bytes;
};

// Pseudo-random data records of 16 bytes over [start, start + length), with the
// extended-address records they need. With phantom, every fourth byte is 0, as
// a 16-bit part stores it.
inline Firmware makeFirmware(std::uint32_t start, std::uint32_t length, std::uint32_t seed = 1,
                             bool phantom = false)
{
    Firmware f;
    std::uint32_t segment = 0xFFFFFFFF;
    for (std::uint32_t a = start; a < start + length; a += 16) {
        if (a >> 16 != segment) {
            segment = a >> 16;
            f.text += hextest::extendedAddress(static_cast<std::uint16_t>(segment));
        }
        std::vector<std::uint8_t> data(std::min<std::uint32_t>(16, start + length - a));
        for (std::size_t i = 0; i < data.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            const std::uint32_t address = a + static_cast<std::uint32_t>(i);
            data[i] = phantom && address % 4 == 3 ? 0 : static_cast<std::uint8_t>(seed >> 16);
            f.bytes[address] = data[i];
        }
        f.text += hextest::record(0x00, static_cast<std::uint16_t>(a), data);
    }
    f.text += hextest::endOfFile;
    return f;
}

} // namespace testsupport
