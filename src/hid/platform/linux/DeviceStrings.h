#pragma once
// Product and serial-number strings of an open hidraw node, as the device
// reported them: from the USB device when there is one, else from the HID
// device's own uevent (Bluetooth, I2C, uhid).

#include <optional>
#include <string>

namespace hid::platform::linux_ {

enum class DeviceString { Product, SerialNumber };

std::optional<std::string> deviceString(int hidrawFd, DeviceString which);

} // namespace hid::platform::linux_
