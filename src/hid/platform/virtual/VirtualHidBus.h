#pragma once
// An in-process HID bus. Devices plugged here are listed, opened, written and
// read like real ones, so the rest of the program cannot tell them apart.
#include "hid/platform/HidPlatform.h"
#include "hid/platform/virtual/VirtualHidDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace hid::platform {

// Thread-safe: devices may be plugged and unplugged from any thread. Each
// change notifies every watcher through the Qt event loop of the watcher's thread.
class VirtualHidBus : public Backend {
public:
    VirtualHidBus();
    ~VirtualHidBus() override; // unplugs every device still present

    // Paths read "virtual/1", "virtual/2", ... and are never reused.
    std::shared_ptr<VirtualHidDevice> plug(VirtualDeviceInfo info,
                                           std::shared_ptr<VirtualDeviceHandler> handler = {});
    void unplug(const VirtualHidDevice &device);
    std::vector<std::shared_ptr<VirtualHidDevice>> devices() const;

    std::vector<std::string> enumerate() override;
    OpenResult open(const std::string &path) override;
    std::unique_ptr<ChangeWatcher> watchChanges(std::function<void()> onChange) override;

private:
    class Watcher;
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace hid::platform
