#pragma once
// Shared by the HID transport tests: a virtual bus as the backend, a recorder as
// the devices' "USB Error" presenter, and small waiting helpers.
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "hid/UsbError.h"
#include "hid/platform/virtual/VirtualHidBus.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace hid::test {

using platform::VirtualDeviceInfo;
using platform::VirtualHidBus;
using platform::VirtualHidDevice;

// Runs the event loop until `done` or the deadline: each event is handled as it
// comes (a reply at once, not after a sleep), and a short pulse catches what
// another thread changes without an event.
inline bool runLoopUntil(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline)
{
    QTimer pulse;
    pulse.start(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Waits for what another thread or the event loop delivers later.
inline bool eventually(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    return runLoopUntil(condition, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) ||
           condition();
}

// Runs the event loop for the whole period and fails as soon as the condition no
// longer holds: for what must not happen after something did.
inline bool holdsFor(const std::function<bool()> &condition, int periodMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
    runLoopUntil([&] { return !condition(); }, deadline);
    return condition();
}

// Waits without running the event loop: for what must happen off the UI thread.
inline bool eventuallyWithoutEvents(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A report of 'length' bytes: id, then payload bytes 1, 2, 3, ...
inline std::vector<std::uint8_t> numberedReport(std::uint8_t id, std::size_t length)
{
    std::vector<std::uint8_t> report(length);
    report[0] = id;
    for (std::size_t i = 1; i < length; ++i)
        report[i] = static_cast<std::uint8_t>(i);
    return report;
}

// Device side that keeps every output report it receives.
class RecordingHandler : public platform::VirtualDeviceHandler {
public:
    void outputReport(VirtualHidDevice &, std::span<const std::uint8_t> report) override
    {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(report.begin(), report.end());
    }
    std::vector<std::vector<std::uint8_t>> reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> reports_;
};

class VirtualBusTest : public ::testing::Test {
protected:
    void SetUp() override { hidDevice->ErrorPresenter = recordingPresenter(); }

    // Records what a device shows, in `shown` and among the `events`.
    UsbErrorPresenter recordingPresenter()
    {
        return [this](const std::string &title, const std::string &message) {
            shown.push_back(title + ": " + message);
            events.push_back("box " + message);
        };
    }

    std::shared_ptr<VirtualHidDevice> plug(VirtualDeviceInfo info = {})
    {
        return bus->plug(std::move(info), recorder);
    }

    // Hooks 'device' to the list and records its OnDisconnect.
    void attach(THidDevice &device)
    {
        device.ErrorPresenter = recordingPresenter();
        device.SetHidDevices(&list);
        device.OnDisconnect = [this, &device](QObject *sender) {
            EXPECT_EQ(sender, &device);
            events.push_back("disconnect");
        };
    }

    // Lets the list see the bus as it is now.
    void notifyChange() { list.CheckDeviceChange(TDeviceMessage{}); }

    std::shared_ptr<VirtualHidBus> bus = std::make_shared<VirtualHidBus>();
    std::shared_ptr<RecordingHandler> recorder = std::make_shared<RecordingHandler>();
    std::vector<std::string> shown;  // "USB Error: message"
    std::vector<std::string> events; // "disconnect", "box message", in order
    THidDevices list{bus};
    std::unique_ptr<THidDevice> hidDevice = std::make_unique<THidDevice>();
};

} // namespace hid::test
