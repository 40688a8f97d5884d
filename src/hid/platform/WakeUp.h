#pragma once
// Wakes an object on its own thread, from any thread, with a bare event that
// carries nothing. Qt's queue locks are invisible to ThreadSanitizer; this lock
// is what shows the posted event as handed over from one thread to the other.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <mutex>

namespace hid::platform {

class WakeUp {
public:
    void post(QObject *receiver) const
    {
        std::lock_guard lock(mutex_);
        QCoreApplication::postEvent(receiver, new QEvent(type()));
    }

    // The receiver's event() asks this first, before it looks at the event.
    bool isWakeUp(const QEvent *event) const
    {
        std::lock_guard lock(mutex_);
        return event->type() == type();
    }

private:
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    mutable std::mutex mutex_;
};

} // namespace hid::platform
