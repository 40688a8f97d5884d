/*
 * Converts between UTF-16 and UTF-8 in two passes: the first measures, the second fills a string
 * of that size. Input that cannot be measured gives an empty string.
 */
#include "hid/platform/windows/Utf.h"

#include <windows.h>

namespace hid::platform::windows_ {

std::string utf8(std::wstring_view text)
{
    // The Windows call treats a length of zero as an error.
    if (text.empty())
        return {};
    const int units = static_cast<int>(text.size());
    // The explicit length keeps a terminator out of the count: the one unit of U+00E9 measures 2
    // bytes.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring utf16(std::string_view text)
{
    if (text.empty())
        return {};
    const int bytes = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, result.data(), size);
    return result;
}

} // namespace hid::platform::windows_
