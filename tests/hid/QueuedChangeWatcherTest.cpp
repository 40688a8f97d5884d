// The hand-over of change notifications heard on a listener's own thread (the
// Windows backend's device notifications) to the event loop of the watching
// thread: one call for a burst, on that thread, and none once the watcher is gone.
#include "hid/platform/QueuedChangeWatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <string>
#include <thread>

namespace hid::platform {
namespace {

// Stands in for a system listener; the test fires its notifications from a thread.
class FakeListener {
public:
    explicit FakeListener(std::function<void()> onChange) : onChange_(std::move(onChange)) { live = this; }
    ~FakeListener() { live = nullptr; }
    FakeListener(const FakeListener &) = delete;
    FakeListener &operator=(const FakeListener &) = delete;

    const std::string &error() const { return error_; }

    // Notifies count times from a thread of its own, as the system's listener would.
    static void notifyFromAnotherThread(int count)
    {
        FakeListener *listener = live;
        ASSERT_NE(listener, nullptr);
        std::thread([listener, count] {
            for (int i = 0; i < count; ++i)
                listener->onChange_();
        }).join();
    }

    static inline FakeListener *live = nullptr;

private:
    std::function<void()> onChange_;
    std::string error_;
};

using Watcher = QueuedChangeWatcher<FakeListener>;

TEST(QueuedChangeWatcher, ABurstHeardElsewhereIsOneCallOnTheWatchingThread)
{
    int calls = 0;
    Watcher watcher([&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++calls;
    });

    FakeListener::notifyFromAnotherThread(50);
    EXPECT_EQ(calls, 0) << "nothing runs on the listener's thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);

    FakeListener::notifyFromAnotherThread(1); // heard after the call: a call of its own
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);
}

TEST(QueuedChangeWatcher, NoCallComesOnceTheWatcherIsGone)
{
    int calls = 0;
    // The handler may destroy its own watcher; a later notification then reaches nobody.
    std::unique_ptr<Watcher> watcher;
    watcher = std::make_unique<Watcher>([&] {
        ++calls;
        watcher.reset();
    });
    FakeListener::notifyFromAnotherThread(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(watcher);
    EXPECT_EQ(FakeListener::live, nullptr) << "the listener stops with its watcher";

    // Destroyed with a call still posted: the call is dropped.
    watcher = std::make_unique<Watcher>([&] { ++calls; });
    FakeListener::notifyFromAnotherThread(3);
    watcher.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace hid::platform
