#pragma once
// Reports as text in the device host's requests and answers: two hex digits a
// byte. Both sides use it, the host and the Windows tests that call it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace devicehost {

inline std::string hex(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

inline std::vector<std::uint8_t> bytesOf(const std::string &text)
{
    if (text.size() % 2)
        throw std::invalid_argument("odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace devicehost
