#pragma once
#include "hid/platform/HidPlatform.h"

#include <functional>
#include <memory>

namespace hid::platform::linux_ {

// Watches hidraw nodes arriving and leaving through a udev monitor on the
// calling thread's event loop. Listens to the udev daemon when one runs (its
// events come after the node has its permissions) and to the kernel's own
// uevents otherwise. The result must be destroyed on the calling thread.
std::unique_ptr<ChangeWatcher> watchHidrawChanges(std::function<void()> onChange);

} // namespace hid::platform::linux_
