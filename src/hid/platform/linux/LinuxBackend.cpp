/*
 * Lists hidraw nodes through libudev and passes opening and change watching on to the connection
 * class and the udev monitor. Nothing is kept between calls: a listing builds its own libudev
 * context and releases it on return.
 */
#include "hid/platform/linux/LinuxBackend.h"

#include "hid/platform/linux/ChangeMonitor.h"
#include "hid/platform/linux/HidrawConnection.h"
#include "hid/platform/linux/Udev.h"

namespace hid::platform {
namespace linux_ {

std::vector<std::string> LinuxHidBackend::enumerate()
{
    std::vector<std::string> paths;
    const UdevPtr context(udev_new());
    if (!context)
        return paths;
    const UdevEnumeratePtr scan(udev_enumerate_new(context.get()));
    // A failed setup step gives an empty list, which callers cannot tell from a machine without
    // hidraw devices.
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0)
        return paths;
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get()))
    {
        const UdevDevicePtr device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // The device may vanish between scan and lookup, and is then left out.
        const char *node = device ? udev_device_get_devnode(device.get()) : nullptr;
        // The string belongs to the device object, so it is copied before that is released.
        if (node)
            paths.emplace_back(node);
    }
    return paths;
}

OpenResult LinuxHidBackend::open(const std::string &path)
{
    return HidrawConnection::open(path);
}

std::unique_ptr<ChangeWatcher> LinuxHidBackend::watchChanges(std::function<void()> onChange)
{
    return watchHidrawChanges(std::move(onChange));
}

} // namespace linux_

std::shared_ptr<Backend> makeLinuxBackend()
{
    return std::make_shared<linux_::LinuxHidBackend>();
}

std::shared_ptr<Backend> makeSystemBackend()
{
    return makeLinuxBackend();
}

} // namespace hid::platform
