#pragma once
#include <functional>
#include <string>

namespace hid {

class THidDevice;

constexpr const char *USB_ERROR_TITLE = "USB Error";

// Shows a transport error to the user. The program installs a modal message box;
// tests install a recorder. Without one the message goes to standard error.
using UsbErrorPresenter = std::function<void(const std::string &title, const std::string &message)>;
void setUsbErrorPresenter(UsbErrorPresenter presenter);
// A presenter for the calling thread alone, ahead of the program's: where each
// device has a thread of its own, its errors reach the one that drives it.
void setThreadUsbErrorPresenter(UsbErrorPresenter presenter);

// Disconnects the device first, then shows the message. Raises nothing.
void USB_Error(THidDevice &Device, const std::string &Msg);

} // namespace hid
