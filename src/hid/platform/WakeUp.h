#pragma once
// Wakes one receiver on its own thread, from any thread, with a bare event that
// carries nothing. Qt's queue locks are invisible to ThreadSanitizer; the
// receiver's own lock, taken by every post to it and by the receiver's check of
// what arrived, is what shows the post as handed over from one thread to the
// other. What a wake-up is about waits with the receiver, under a lock of its own.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <deque>
#include <functional>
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
    // One event type for every wake-up: registered once, read-only after.
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    mutable std::mutex mutex_;
};

// Runs calls on the thread it lives on, queued from any thread, one per wake-up
// and in order. Calls still queued when it ends are dropped; a call may end it.
class QueuedCalls : public QObject {
public:
    void invoke(std::function<void()> call)
    {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        wakeUp_.post(this);
    }

protected:
    bool event(QEvent *event) override
    {
        if (!wakeUp_.isWakeUp(event))
            return QObject::event(event);
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty())
                return true;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call(); // last: it may end this object
        return true;
    }

private:
    WakeUp wakeUp_;
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

} // namespace hid::platform
