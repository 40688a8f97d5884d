/*
 * Joins operation, path and the generic-category message for the number passed in; errno itself is
 * not read here.
 */
#include "hid/platform/linux/OsError.h"

#include <system_error>

namespace hid::platform::linux_ {

std::string osFailure(std::string_view operation, std::string_view path, int error)
{
    std::string text(operation);
    text += ' ';
    text += path;
    text += ": ";
    text += std::generic_category().message(error);
    return text;
}

} // namespace hid::platform::linux_
