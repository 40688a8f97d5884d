#pragma once
// Wakes an object on its own thread, from any thread, with a bare event that
// carries nothing. Qt's queue locks are invisible to ThreadSanitizer; this lock
// is what shows the posted event as handed over from one thread to the other.
// It is one lock for every wake-up and queued call: the posters to one thread
// (its readers, the virtual bus telling of a change, the thread itself queueing
// a reply) share that thread's queue.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <functional>

#include <mutex>

namespace hid::platform {

class WakeUp {
public:
    void post(QObject *receiver) const
    {
        std::lock_guard lock(mutex());
        QCoreApplication::postEvent(receiver, new QEvent(type()));
    }

    // Queues call to run on context's thread, from that thread's event loop.
    static void invokeQueued(QObject *context, std::function<void()> call)
    {
        std::lock_guard lock(mutex());
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    }

    // The receiver's event() asks this first, before it looks at the event.
    bool isWakeUp(const QEvent *event) const
    {
        std::lock_guard lock(mutex());
        return event->type() == type();
    }

private:
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    static std::mutex &mutex()
    {
        static std::mutex shared;
        return shared;
    }
};

} // namespace hid::platform
