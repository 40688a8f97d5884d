#pragma once
// Wakes one receiver on its own thread, from any thread: with a bare event that
// carries nothing, or with a call queued to its thread. Qt's queue locks are
// invisible to ThreadSanitizer; this receiver's lock, taken by every post to it
// and by the receiver when it looks at what arrived, is what shows the post as
// handed over from one thread to the other. Each receiver has its own: a
// wake-up of one receiver has nothing to say to another.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace hid::platform {

class WakeUp {
public:
    void post(QObject *receiver) const
    {
        std::lock_guard lock(*mutex_);
        QCoreApplication::postEvent(receiver, new QEvent(type()));
    }

    // Queues call to run on context's thread, from that thread's event loop; it
    // runs after taking this lock, as the receiver's check of what arrived.
    void invokeQueued(QObject *context, std::function<void()> call) const
    {
        std::lock_guard lock(*mutex_);
        QMetaObject::invokeMethod(
            context,
            [mutex = mutex_, call = std::move(call)] {
                {
                    std::lock_guard arrived(*mutex);
                }
                call();
            },
            Qt::QueuedConnection);
    }

    // The receiver's event() asks this first, before it looks at the event.
    bool isWakeUp(const QEvent *event) const
    {
        std::lock_guard lock(*mutex_);
        return event->type() == type();
    }

private:
    // One event type for every wake-up: registered once, read-only after.
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    // Shared with the calls still queued, which may run after this object is gone.
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

} // namespace hid::platform
