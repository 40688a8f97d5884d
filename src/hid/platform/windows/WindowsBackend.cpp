#include "hid/platform/windows/WindowsBackend.h"

#include "hid/platform/windows/DeviceChangeListener.h"
#include "hid/platform/windows/HidConnection.h"
#include "hid/platform/windows/HidInterfaces.h"

#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <atomic>

namespace hid::platform {
namespace windows_ {
namespace {

// The one piece that knows Qt: the listener's thread posts to the event loop of
// the thread that asked. Notifications that arrive before the loop gets to them
// make one call.
class QtChangeWatcher final : public ChangeWatcher {
public:
    explicit QtChangeWatcher(std::function<void()> onChange)
        : onChange_(std::move(onChange)), listener_([this] { post(); })
    {
        if (!listener_.error().empty())
            qWarning("%s", listener_.error().c_str());
    }

private:
    void post()
    {
        if (!pending_.exchange(true))
            QMetaObject::invokeMethod(
                &receiver_, [this] { deliver(); }, Qt::QueuedConnection);
    }

    // Runs last and from a copy, so the handler may destroy this watcher.
    void deliver()
    {
        pending_ = false;
        const std::function<void()> notify = onChange_;
        if (notify)
            notify();
    }

    std::function<void()> onChange_;
    std::atomic<bool> pending_{false};
    QObject receiver_;              // lives on the asking thread; takes its posted calls with it
    DeviceChangeListener listener_; // declared last: stopped before the rest goes
};

} // namespace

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
    return std::make_unique<QtChangeWatcher>(std::move(onChange));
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
