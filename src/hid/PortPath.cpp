/*
 * Reduces the ways of writing a port to one form and decides whether a user's text names a given
 * port. PortMatches first compares the canonical forms exactly and only then tries the looser
 * reading, which ignores the controller.
 */
#include "hid/PortPath.h"

#include <algorithm>

namespace hid {
namespace {

bool isPortPath(std::string_view text)
{
    return !text.empty() && text.front() != '.' && text.back() != '.' &&
           text.find("..") == std::string_view::npos &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool isNumber(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "1.3" for "1.3" and for "1-1.3"; empty when wanted is neither form.
std::string_view loosePortPath(std::string_view wanted)
{
    if (isPortPath(wanted))
        return wanted;
    const std::size_t dash = wanted.find('-');
    if (dash == std::string_view::npos || !isNumber(wanted.substr(0, dash)) ||
        !isPortPath(wanted.substr(dash + 1)))
        return {};
    return wanted.substr(dash + 1);
}

} // namespace

std::string CanonicalPort(std::string_view portPath)
{
    constexpr std::string_view usbPrefix = "usb-";
    if (portPath.starts_with(usbPrefix))
        portPath.remove_prefix(usbPrefix.size());
    return std::string(portPath.substr(0, portPath.find('/')));
}

std::string SlotName(const std::string &port, const std::string &path)
{
    return port.empty() ? path : port;
}

bool PortMatches(std::string_view wanted, std::string_view port)
{
    if (port.empty() || wanted.empty())
        return false;
    if (CanonicalPort(wanted) == port)
        return true;
    // With wanted "1-1.3" the loose form is "1.3"; port "0000:00:14.0-1.3" is cut after its last
    // '-' to "1.3" as well, so they match. The comparison is of whole paths: "3" does not match
    // "1.3".
    const std::string_view loose = loosePortPath(wanted);
    const std::size_t dash = port.rfind('-');
    return !loose.empty() && dash != std::string_view::npos && port.substr(dash + 1) == loose;
}

} // namespace hid
