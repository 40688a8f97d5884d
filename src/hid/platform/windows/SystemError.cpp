/*
 * Builds error texts and picks out the codes that tell of a lost device. systemFailure puts the
 * operation and path in front of what systemMessage gets from Windows; meansDeviceGone works on
 * the bare code, so a caller must ask it before keeping only the text.
 */
#include "hid/platform/windows/SystemError.h"

#include "hid/platform/windows/Utf.h"

#include <windows.h>

namespace hid::platform::windows_ {

std::string systemFailure(std::string_view operation, std::string_view path, unsigned long error)
{
    std::string text(operation);
    text += ' ';
    text += path;
    text += ": ";
    text += systemMessage(error);
    return text;
}

std::string systemMessage(unsigned long error)
{
    wchar_t *buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, since
    // no arguments are given.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text = length ? utf8(std::wstring_view(buffer, length)) : std::string();
    ::LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

bool meansDeviceGone(unsigned long error)
{
    switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED: // hidclass on a surprise removal
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:   // USB stack while the device is torn down
    case ERROR_BAD_COMMAND:   // likewise, on some hubs
    case ERROR_ACCESS_DENIED: // a handle whose device is pending deletion (STATUS_DELETE_PENDING)
    case ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

} // namespace hid::platform::windows_
