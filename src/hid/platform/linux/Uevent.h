#pragma once
// Reading of sysfs "uevent" text: one KEY=value pair per line.

#include <optional>
#include <string>
#include <string_view>

namespace hid::platform::linux_ {

// The value of 'key', or empty when the text has no such line.
std::optional<std::string> ueventValue(std::string_view uevent, std::string_view key);

} // namespace hid::platform::linux_
