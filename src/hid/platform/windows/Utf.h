#pragma once
// The system speaks UTF-16; the rest of the program UTF-8.

#include <string>
#include <string_view>

namespace hid::platform::windows_ {

std::string utf8(std::wstring_view text);
std::wstring utf16(std::string_view text);

} // namespace hid::platform::windows_
