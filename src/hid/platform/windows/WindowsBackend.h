#pragma once
#include "hid/platform/HidPlatform.h"

#include <memory>

namespace hid::platform {

namespace windows_ {

// HID interfaces as SetupAPI lists them: paths are device interface paths
// (\\?\hid#...); hot-plug comes from device notifications, handed to Qt.
class WindowsHidBackend final : public Backend {
public:
    std::vector<std::string> enumerate() override;
    OpenResult open(const std::string &path) override;
    std::unique_ptr<ChangeWatcher> watchChanges(std::function<void()> onChange) override;
};

} // namespace windows_

std::shared_ptr<Backend> makeWindowsBackend();

} // namespace hid::platform
