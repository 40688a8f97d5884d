/*
 * Keeps the list of plugged virtual devices and tells watchers when a device comes or goes.
 * Devices, watchers and the path counter sit in one core behind one mutex. A change only posts to
 * the relays while that mutex is held; the callbacks run later from the watchers' event loops,
 * without the lock, and so may call back into the bus. Where both locks are needed, the bus mutex
 * is taken before the device's own.
 */
#include "hid/platform/virtual/VirtualHidBus.h"

#include "hid/platform/WakeUp.h"

#include <QObject>

#include <algorithm>
#include <mutex>
#include <utility>

namespace hid::platform {

// Shared with the watchers, which may outlive the bus.
struct VirtualHidBus::Core {
    std::mutex mutex;
    std::vector<std::shared_ptr<VirtualHidDevice>> devices;
    std::vector<Watcher *> watchers;
    unsigned lastNumber = 0;

    // The caller must hold the mutex, which keeps every listed watcher alive during the loop.
    // Locking again here would deadlock.
    void notifyLocked();
};

namespace {

// Lives on the watcher's thread and runs its callback there.
class ChangeRelay : public QObject {
public:
    explicit ChangeRelay(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

    void post() { wakeUp_.post(this); }

protected:
    bool event(QEvent *event) override
    {
        if (!wakeUp_.isWakeUp(event))
            return QObject::event(event);
        const auto onChange = onChange_; // the callback may end the watcher and this relay
        onChange();
        return true;
    }

private:
    std::function<void()> onChange_;
    WakeUp wakeUp_;
};

} // namespace

// Receives notifications on the thread that created it; none arrives after its end.
class VirtualHidBus::Watcher : public ChangeWatcher {
public:
    Watcher(std::shared_ptr<Core> core, std::function<void()> onChange)
        : core_(std::move(core)), relay_(std::make_unique<ChangeRelay>(std::move(onChange)))
    {
        // Joins the list last, when the relay already exists, because another thread may post as
        // soon as the lock is released.
        std::lock_guard lock(core_->mutex);
        core_->watchers.push_back(this);
    }

    ~Watcher() override
    {
        {
            // Leaving the list under the lock comes first: after it no thread can be inside post()
            // or start one, so the relay can be destroyed.
            std::lock_guard lock(core_->mutex);
            std::erase(core_->watchers, this);
        }
        relay_.reset(); // drops notifications still queued
    }

    // Called with the bus locked, from any thread.
    void post() { relay_->post(); }

private:
    std::shared_ptr<Core> core_;
    std::unique_ptr<ChangeRelay> relay_;
};

void VirtualHidBus::Core::notifyLocked()
{
    for (Watcher *watcher : watchers)
        watcher->post();
}

VirtualHidBus::VirtualHidBus() : core_(std::make_shared<Core>()) {}

VirtualHidBus::~VirtualHidBus()
{
    std::lock_guard lock(core_->mutex);
    // Callers and open connections may still hold these devices, so each is marked unplugged
    // rather than just dropped from the list.
    for (const auto &device : core_->devices)
        device->unplug();
    core_->devices.clear();
}

std::shared_ptr<VirtualHidDevice> VirtualHidBus::plug(VirtualDeviceInfo info,
                                                      std::shared_ptr<VirtualDeviceHandler> handler)
{
    std::lock_guard lock(core_->mutex);
    auto device =
        std::make_shared<VirtualHidDevice>("virtual/" + std::to_string(++core_->lastNumber), std::move(info));
    // Set before the device is listed, so a connection opened through the bus cannot write before
    // the handler is there.
    device->setHandler(std::move(handler));
    core_->devices.push_back(device);
    core_->notifyLocked();
    return device;
}

void VirtualHidBus::unplug(const VirtualHidDevice &device)
{
    std::lock_guard lock(core_->mutex);
    // Matches by address, not by path. A device that is no longer listed is ignored and causes no
    // notification.
    const auto found = std::find_if(core_->devices.begin(), core_->devices.end(),
                                    [&](const auto &present) { return present.get() == &device; });
    if (found == core_->devices.end())
        return;
    (*found)->unplug();
    // Erasing may release the last reference to the device, so it comes after the unplug call.
    core_->devices.erase(found);
    core_->notifyLocked();
}

std::vector<std::shared_ptr<VirtualHidDevice>> VirtualHidBus::devices() const
{
    std::lock_guard lock(core_->mutex);
    // Returns a copy, whose pointers keep the devices alive even after they are unplugged.
    return core_->devices;
}

std::vector<std::string> VirtualHidBus::enumerate()
{
    std::lock_guard lock(core_->mutex);
    std::vector<std::string> paths;
    paths.reserve(core_->devices.size());
    for (const auto &device : core_->devices)
        paths.push_back(device->path());
    return paths;
}

OpenResult VirtualHidBus::open(const std::string &path)
{
    // This reference keeps the device alive once the bus lock is released. If it is unplugged in
    // between, its own open() refuses with "No such device".
    std::shared_ptr<VirtualHidDevice> device;
    {
        std::lock_guard lock(core_->mutex);
        const auto found = std::find_if(core_->devices.begin(), core_->devices.end(),
                                        [&](const auto &present) { return present->path() == path; });
        if (found != core_->devices.end())
            device = *found;
    }
    if (!device)
        return {nullptr, "open " + path + ": No such file or directory"};
    return device->open(device);
}

std::unique_ptr<ChangeWatcher> VirtualHidBus::watchChanges(std::function<void()> onChange)
{
    return std::make_unique<Watcher>(core_, std::move(onChange));
}

} // namespace hid::platform
