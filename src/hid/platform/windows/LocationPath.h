#pragma once

#include <string>

namespace hid::platform::windows_ {

// The location path of the USB device behind a HID interface
// ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)"), found by walking up the
// device tree from the interface's device to the first one with a USB(...)
// location path; a composite device's interface part (#USBMI(n)) is left out,
// since an application and its bootloader may use different interfaces. Empty
// when there is none or the system does not say.
std::string usbLocationPath(const std::string &interfacePath);

} // namespace hid::platform::windows_
