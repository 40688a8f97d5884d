/*
 * Scans the text line by line and returns the first match; a last line without a newline still
 * counts.
 */
#include "hid/platform/linux/Uevent.h"

namespace hid::platform::linux_ {

std::optional<std::string> ueventValue(std::string_view uevent, std::string_view key)
{
    while (!uevent.empty()) {
        const std::size_t end = uevent.find('\n');
        const std::string_view line = uevent.substr(0, end);
        uevent.remove_prefix(end == std::string_view::npos ? uevent.size() : end + 1);
        // Requiring '=' right after the key keeps DEV from matching DEVNAME=x. An empty value is
        // returned as an empty string, not as missing.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

} // namespace hid::platform::linux_
