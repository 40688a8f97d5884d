#pragma once
// The serial number a station writes into each board: where, how wide, in which
// byte form, and where the next number is kept between runs.
#include "flow/station/OrError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flow::station {

enum class SerialFormat {
    LittleEndian, // le: unsigned, least significant byte first
    BigEndian,    // be: unsigned, most significant byte first
    Ascii,        // ascii: decimal digits, zero-padded to the width
};

// The options as given; no serial number is written without `at`.
struct SerialPlan {
    std::optional<std::uint32_t> at; // --serial-at ADDR: a byte address of the HEX file
    int width = 4;                   // --serial-width N
    std::string format = "le";       // --serial-format le|be|ascii
    std::int64_t start = 1;          // --serial-start N
    std::int64_t step = 1;           // --serial-step N
    std::string stateFile;           // --serial-state FILE
};

// Sets one of the options above from its text (ADDR in hexadecimal, with or
// without 0x; the numbers in decimal). The line that names what is wrong, or nothing.
std::optional<std::string> SetSerialOption(SerialPlan &plan, std::string_view option, std::string_view value);

// The line that says what is wrong with the plan as a whole, or nothing.
std::optional<std::string> SerialPlanError(const SerialPlan &plan);

// le, be, ascii; nothing for any other name.
std::optional<SerialFormat> SerialFormatNamed(std::string_view name);

// The width bytes of number, or "serial number N does not fit in W bytes".
// width is 1 to 8.
OrError<std::vector<std::uint8_t>> Encode(std::uint64_t number, int width, SerialFormat format);

} // namespace flow::station
