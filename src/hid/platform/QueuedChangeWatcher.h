#pragma once
#include "hid/platform/HidPlatform.h"
#include "hid/platform/WakeUp.h"

#include <QObject>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <utility>

namespace hid::platform {

// Hands what a listener hears on a thread of its own to the event loop of the
// thread that made the watcher. Notifications that arrive before that loop gets
// to them make one call. A Listener is built from the function it calls from
// any thread, calls it no more once destroyed, and says in error() why it hears
// nothing, if it does not.
template <class Listener> class QueuedChangeWatcher final : public ChangeWatcher {
public:
    explicit QueuedChangeWatcher(std::function<void()> onChange)
        : onChange_(std::move(onChange)), listener_([this] { post(); })
    {
        if (!listener_.error().empty())
            qWarning("%s", listener_.error().c_str());
    }

private:
    void post()
    {
        if (!pending_.exchange(true))
            receiver_.invoke([this] { deliver(); });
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
    QueuedCalls receiver_; // lives on the making thread; a posted call dies with it
    Listener listener_; // declared last: stopped before the rest goes
};

} // namespace hid::platform
