#pragma once

#include <functional>
#include <string>
#include <thread>

namespace hid::platform::windows_ {

// Hears HID interfaces arrive and leave: a message-only window, registered for
// the HID interface class's device notifications, on a thread of its own.
// onChange runs on that thread, once per notification; plain Win32, so it
// works with any event loop or none.
class DeviceChangeListener {
public:
    explicit DeviceChangeListener(std::function<void()> onChange);
    ~DeviceChangeListener(); // stops the thread; no onChange runs after it returns
    DeviceChangeListener(const DeviceChangeListener &) = delete;
    DeviceChangeListener &operator=(const DeviceChangeListener &) = delete;

    // Empty while listening, else why not: "RegisterDeviceNotification for HID interfaces: ..."
    const std::string &error() const { return error_; }

    // For the window procedure only.
    void notify() const { onChange_(); }

private:
    void listen(std::function<void(std::string)> started);

    const std::function<void()> onChange_;
    std::string error_;
    unsigned long threadId_ = 0;
    std::thread thread_;
};

} // namespace hid::platform::windows_
