#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace loader {

// The standard conversion error: raised for any text that is not a number.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text to integer as every text field of the program is read: decimal, or
// hexadecimal after "$" (either case). Surrounding blanks are not accepted.
// Raises EConvertError naming the text, also when the value leaves 32 bits.
std::int32_t StrToInt(std::string_view text);

// Hexadecimal digits without the "$" (HEX-file fields).
std::uint32_t HexToInt(std::string_view digits);

// Text of a file quoted in a message: control bytes as \x00 and a backslash as
// \\, so a NUL does not end the message and nothing moves the cursor.
std::string Escaped(std::string_view text);

} // namespace loader
