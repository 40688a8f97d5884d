/*
 * Runs a message-only window on a thread of its own to hear of HID device changes and pass them to
 * the listener. The constructor starts the thread and waits until listen() reports success or an
 * error text. The destructor posts WM_QUIT, which ends the message loop, and joins the thread
 * after it has released the registration and the window. Notifications are raised on the listener
 * thread, not on the one that created the object.
 */
#include "hid/platform/windows/DeviceChangeListener.h"

#include "hid/platform/windows/SystemError.h"

#include <windows.h>

#include "hid/platform/windows/HidApi.h"
#include <dbt.h>

#include <future>

namespace hid::platform::windows_ {
namespace {

constexpr const wchar_t *WindowClass = L"picboot.DeviceChangeListener";
constexpr std::string_view Subject = "HID interfaces";

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM code, LPARAM detail)
{
    if (message == WM_DEVICECHANGE &&
        (code == DBT_DEVICEARRIVAL || code == DBT_DEVICEREMOVECOMPLETE || code == DBT_DEVNODES_CHANGED)) {
        const auto *listener =
            reinterpret_cast<const DeviceChangeListener *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // The pointer is null until listen() stores it, which happens only after the window has
        // been created.
        if (listener)
            listener->notify();
        return TRUE;
    }
    return ::DefWindowProcW(window, message, code, detail);
}

// Registered once per process; a second registration finding it there is fine.
bool registerWindowClass()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = WindowClass;
    return ::RegisterClassExW(&windowClass) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HDEVNOTIFY registerForHidInterfaces(HWND window)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ::HidD_GetHidGuid(&filter.dbcc_classguid);
    // The filter limits interface notifications to the HID class.
    return ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

} // namespace

DeviceChangeListener::DeviceChangeListener(std::function<void()> onChange) : onChange_(std::move(onChange))
{
    std::promise<std::string> started;
    std::future<std::string> outcome = started.get_future();
    thread_ = std::thread(
        [this, &started] { listen([&started](std::string error) { started.set_value(std::move(error)); }); });
    // Blocks until listen() reports, which it does once on each of its paths. By then threadId_ is
    // set, and this hand-over makes it visible to the creating thread.
    error_ = outcome.get();
    if (!error_.empty())
        thread_.join();
}

DeviceChangeListener::~DeviceChangeListener()
{
    // Not joinable means that startup failed and the constructor has already joined the thread.
    if (!thread_.joinable())
        return;
    ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
}

void DeviceChangeListener::listen(std::function<void(std::string)> started)
{
    threadId_ = ::GetCurrentThreadId();
    if (!registerWindowClass())
        return started(systemFailure("RegisterClassEx for", Subject, ::GetLastError()));
    // Must be created on this thread, because a window's messages go to the thread that created
    // it.
    HWND window = ::CreateWindowExW(0, WindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!window)
        return started(systemFailure("CreateWindowEx for", Subject, ::GetLastError()));
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    HDEVNOTIFY registration = registerForHidInterfaces(window);
    if (!registration) {
        // Saved first, because DestroyWindow may overwrite the last error.
        const DWORD error = ::GetLastError();
        ::DestroyWindow(window);
        return started(systemFailure("RegisterDeviceNotification for", Subject, error));
    }
    started({}); // the window exists, so the thread has its queue for WM_QUIT
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on failure; testing for more than 0 ends the loop
    // on both.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0)
        ::DispatchMessageW(&message);
    ::UnregisterDeviceNotification(registration);
    ::DestroyWindow(window);
}

} // namespace hid::platform::windows_
