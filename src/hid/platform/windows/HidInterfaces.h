#pragma once

#include <string>
#include <vector>

namespace hid::platform::windows_ {

// Device interface paths of every present HID interface, in SetupAPI's order;
// empty when the system cannot be asked.
std::vector<std::string> listHidInterfaces();

} // namespace hid::platform::windows_
