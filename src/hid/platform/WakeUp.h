#pragma once
// Wakes one receiver on its own thread, from any thread, with a bare event that
// carries nothing. Qt's queue locks are invisible to ThreadSanitizer; this lock,
// taken by every post and by the receiver's check of what arrived, is what shows
// the post as handed over from one thread to the other. It is the lock of the
// receiving thread's queue, as Qt's is: the posters to every receiver on that
// thread (its readers, the virtual bus telling of a change, the thread queueing
// a call to itself) grow the one queue, so one lock orders them; receivers on
// other threads have locks of their own. What a wake-up is about waits with the
// receiver, under a lock of its own.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace hid::platform {

// Made on, and for a receiver living on, the thread it wakes.
class WakeUp {
public:
    void post(QObject *receiver) const
    {
        std::lock_guard lock(*queueLock_);
        QCoreApplication::postEvent(receiver, new QEvent(type()));
    }

    // The receiver's event() asks this first, before it looks at the event.
    bool isWakeUp(const QEvent *event) const
    {
        std::lock_guard lock(*queueLock_);
        return event->type() == type();
    }

private:
    // One event type for every wake-up: registered once, read-only after.
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    // The calling thread's: made by its first wake-up, kept while one lives.
    static std::shared_ptr<std::mutex> thisThreadsQueueLock()
    {
        thread_local const std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
        return lock;
    }

    const std::shared_ptr<std::mutex> queueLock_ = thisThreadsQueueLock();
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
