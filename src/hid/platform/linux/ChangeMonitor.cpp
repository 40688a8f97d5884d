#include "hid/platform/linux/ChangeMonitor.h"

#include "hid/platform/linux/OsError.h"
#include "hid/platform/linux/Udev.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <unistd.h>

#include <cerrno>

namespace hid::platform::linux_ {
namespace {

// Without a running daemon, libudev may accept a "udev" monitor that never
// hears anything; the daemon's control socket tells whether one runs.
const char *eventSource()
{
    return ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
}

class InertWatcher final : public ChangeWatcher {};

class UdevChangeWatcher final : public ChangeWatcher {
public:
    UdevChangeWatcher(UdevPtr context, UdevMonitorPtr monitor, std::function<void()> onChange)
        : context_(std::move(context)), monitor_(std::move(monitor)),
          onChange_(std::move(onChange)),
          notifier_(udev_monitor_get_fd(monitor_.get()), QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_,
                         [this] { onReadable(); });
    }

private:
    // Several events that arrive together make one notification. The handler
    // runs last and from a copy, so it may destroy this watcher.
    void onReadable()
    {
        bool hidrawChanged = false;
        while (const UdevDevicePtr device{udev_monitor_receive_device(monitor_.get())})
            hidrawChanged = true;
        if (errno == ENOBUFS) // the socket overflowed: events were lost, assume a change
            hidrawChanged = true;
        if (!hidrawChanged || !onChange_)
            return;
        const std::function<void()> notify = onChange_;
        notify();
    }

    UdevPtr context_;
    UdevMonitorPtr monitor_;
    std::function<void()> onChange_;
    QSocketNotifier notifier_;
};

UdevMonitorPtr openMonitor(udev *context, int &error)
{
    UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context, eventSource()));
    if (!monitor) {
        error = errno;
        return nullptr;
    }
    error = -udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr);
    if (error == 0)
        error = -udev_monitor_enable_receiving(monitor.get());
    return error == 0 ? std::move(monitor) : nullptr;
}

} // namespace

std::unique_ptr<ChangeWatcher> watchHidrawChanges(std::function<void()> onChange)
{
    int error = 0;
    UdevPtr context(udev_new());
    UdevMonitorPtr monitor = context ? openMonitor(context.get(), error) : nullptr;
    if (!monitor) {
        // The list still works when asked; only the automatic refresh is lost.
        const std::string why = osFailure("watch", "hidraw devices", error ? error : ENOMEM);
        qWarning("%s", why.c_str());
        return std::make_unique<InertWatcher>();
    }
    return std::make_unique<UdevChangeWatcher>(std::move(context), std::move(monitor),
                                               std::move(onChange));
}

} // namespace hid::platform::linux_
