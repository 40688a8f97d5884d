#pragma once
// The one place where Windows error codes become text and where the codes that
// mean "the device left" are named.

#include <string>
#include <string_view>

namespace hid::platform::windows_ {

// "open \\?\hid#vid_04d8&pid_003c#...: Access is denied"
std::string systemFailure(std::string_view operation, std::string_view path, unsigned long error);

// The system's own text for 'error', without the full stop and line end it ends with.
std::string systemMessage(unsigned long error);

// True for the codes an I/O on a handle of a device that has been unplugged ends with.
bool meansDeviceGone(unsigned long error);

} // namespace hid::platform::windows_
