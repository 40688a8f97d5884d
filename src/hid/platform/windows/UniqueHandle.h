/*
 * Closes a Windows handle when its owner goes away. Moving passes the handle on and leaves null
 * behind, so only the new owner closes it.
 */
#pragma once
#include <windows.h>

#include <utility>

namespace hid::platform::windows_ {

// Owns one kernel handle; both null and INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle &operator=(UniqueHandle &&other) noexcept
    {
        // A self-move would otherwise close the handle and lose it.
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;

    HANDLE get() const { return handle_; }
    // CreateFileW reports failure with INVALID_HANDLE_VALUE and CreateEventW with null, so one
    // test serves both.
    explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

    void reset()
    {
        if (*this)
            ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

} // namespace hid::platform::windows_
