#include "hid/platform/linux/DeviceStrings.h"

#include "hid/platform/linux/Udev.h"
#include "hid/platform/linux/Uevent.h"

#include <sys/stat.h>

namespace hid::platform::linux_ {
namespace {

std::optional<std::string> sysattr(udev_device *device, const char *name)
{
    const char *value = udev_device_get_sysattr_value(device, name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> usbString(udev_device *usbDevice, DeviceString which)
{
    return sysattr(usbDevice, which == DeviceString::Product ? "product" : "serial");
}

std::optional<std::string> hidUeventString(udev_device *hidDevice, DeviceString which)
{
    const std::optional<std::string> uevent = sysattr(hidDevice, "uevent");
    if (!uevent)
        return std::nullopt;
    return ueventValue(*uevent, which == DeviceString::Product ? "HID_NAME" : "HID_UNIQ");
}

} // namespace

std::optional<std::string> deviceString(int hidrawFd, DeviceString which)
{
    // The node is found through the open descriptor, not the path, so the
    // answer belongs to the device that was opened even if the path is reused.
    struct stat status {};
    if (::fstat(hidrawFd, &status) != 0 || !S_ISCHR(status.st_mode))
        return std::nullopt;
    const UdevPtr context(udev_new());
    if (!context)
        return std::nullopt;
    const UdevDevicePtr node(udev_device_new_from_devnum(context.get(), 'c', status.st_rdev));
    if (!node)
        return std::nullopt;
    // Parents belong to the child; they are not unreferenced here.
    if (udev_device *usb =
            udev_device_get_parent_with_subsystem_devtype(node.get(), "usb", "usb_device"))
        return usbString(usb, which);
    if (udev_device *hid =
            udev_device_get_parent_with_subsystem_devtype(node.get(), "hid", nullptr))
        return hidUeventString(hid, which);
    return std::nullopt;
}

} // namespace hid::platform::linux_
