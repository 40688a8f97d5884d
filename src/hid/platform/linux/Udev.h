#pragma once
// Owners for libudev objects. libudev objects are not thread-safe, so each
// operation makes its own context instead of sharing one.

#include <libudev.h>

#include <memory>

namespace hid::platform::linux_ {

struct UdevUnref {
    void operator()(udev *p) const noexcept { udev_unref(p); }
    void operator()(udev_device *p) const noexcept { udev_device_unref(p); }
    void operator()(udev_enumerate *p) const noexcept { udev_enumerate_unref(p); }
    void operator()(udev_monitor *p) const noexcept { udev_monitor_unref(p); }
};

using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevUnref>;

} // namespace hid::platform::linux_
