#pragma once
// Where a device is plugged in, as one text for every backend. A board is known
// by its port: it keeps the port when it restarts as its bootloader, which is a
// new device with a new path and often without a serial number of its own.
#include <string>
#include <string_view>

namespace hid {

// The port of a system port path: Linux's HID phys without its "usb-" prefix and
// without the interface part ("usb-0000:00:14.0-1.3/input0" -> "0000:00:14.0-1.3"),
// since an application and its bootloader on one port may use different
// interface numbers. Other forms come back as they are; empty means no port.
std::string CanonicalPort(std::string_view portPath);

// The slot a device is in: its port, or its device path when it has none, so
// that every device without a port is a slot of its own.
std::string SlotName(const std::string &port, const std::string &path);

// True when `wanted`, as a user gives it, names `port` (canonical, not empty):
// the port itself, the full phys with or without its interface part, or loosely
// a bare port path ("1.3") or a sysfs USB device name ("1-1.3"), which name the
// path after the port's last '-' and so may name ports on several controllers.
bool PortMatches(std::string_view wanted, std::string_view port);

} // namespace hid
