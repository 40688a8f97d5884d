/*
 * Joins the Windows parts into one backend: enumerate gives the paths that open takes, and
 * watchChanges reports arrivals and removals. The class keeps no state, so its calls need no
 * order.
 */
#include "hid/platform/windows/WindowsBackend.h"

#include "hid/platform/windows/DeviceChangeListener.h"
#include "hid/platform/windows/HidConnection.h"
#include "hid/platform/windows/HidInterfaces.h"

#include "hid/platform/QueuedChangeWatcher.h"

namespace hid::platform {
namespace windows_ {

std::vector<std::string> WindowsHidBackend::enumerate()
{
    return listHidInterfaces();
}

OpenResult WindowsHidBackend::open(const std::string &path)
{
    return HidConnection::open(path);
}

std::unique_ptr<ChangeWatcher> WindowsHidBackend::watchChanges(std::function<void()> onChange)
{
    // The listener calls back on its own thread, so onChange goes to the queued watcher around it.
    return std::make_unique<QueuedChangeWatcher<DeviceChangeListener>>(std::move(onChange));
}

} // namespace windows_

std::shared_ptr<Backend> makeWindowsBackend()
{
    return std::make_shared<windows_::WindowsHidBackend>();
}

std::shared_ptr<Backend> makeSystemBackend()
{
    return makeWindowsBackend();
}

} // namespace hid::platform
