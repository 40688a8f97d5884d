#pragma once
#include <functional>
#include <string>

namespace hid {

class THidDevice;

constexpr const char *USB_ERROR_TITLE = "USB Error";

// Shows a transport error to the user. Each device has its own, given by its
// owner: the window a modal message box, the command line its error output,
// tests a recorder. Without one the message goes to standard error.
using UsbErrorPresenter = std::function<void(const std::string &title, const std::string &message)>;

// Disconnects the device first, then shows the message through the device's
// presenter. Raises nothing.
void USB_Error(THidDevice &Device, const std::string &Msg);

} // namespace hid
