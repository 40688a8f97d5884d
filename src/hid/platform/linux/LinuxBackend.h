#pragma once
#include "hid/platform/HidPlatform.h"

#include <memory>

namespace hid::platform {

namespace linux_ {

// HID interfaces as the kernel's hidraw nodes: paths are /dev/hidrawN, found
// through libudev; hot-plug comes from a udev monitor.
class LinuxHidBackend final : public Backend {
public:
    std::vector<std::string> enumerate() override;
    OpenResult open(const std::string &path) override;
    std::unique_ptr<ChangeWatcher> watchChanges(std::function<void()> onChange) override;
};

} // namespace linux_

std::shared_ptr<Backend> makeLinuxBackend();

} // namespace hid::platform
