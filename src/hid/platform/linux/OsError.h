#pragma once
// The one place where operating-system error numbers become text.

#include <string>
#include <string_view>

namespace hid::platform::linux_ {

// "open /dev/hidraw3: Permission denied"
std::string osFailure(std::string_view operation, std::string_view path, int error);

} // namespace hid::platform::linux_
