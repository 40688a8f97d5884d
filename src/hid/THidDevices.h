#pragma once
// The device list: every HID interface present, numbered 1.. in the system's
// order, renumbered by every enumeration; watches devices come and go.
#include "hid/THidData.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hid {

namespace platform {
class Backend;
class ChangeWatcher;
class Connection;
} // namespace platform

class THidDevice;

// Windows' WM_DEVICECHANGE and DBT_DEVNODES_CHANGED, under names of their own:
// <windows.h> defines those two as macros.
constexpr std::uint32_t kDeviceChangeMessage = 0x0219;
constexpr std::uintptr_t kDevNodesChanged = 7;

// A device-change notification; the platform's watcher sends the node-change kind.
struct TDeviceMessage {
    std::uint32_t Msg = kDeviceChangeMessage;
    std::uintptr_t WParam = kDevNodesChanged;
};

// Lives on the UI thread: every member is called there and OnDeviceChange is
// raised there. Does not enumerate until CheckHidDevices().
class THidDevices : public QObject {
    Q_OBJECT
public:
    // Lists and opens what 'backend' presents; it must not be empty.
    explicit THidDevices(std::shared_ptr<platform::Backend> backend, QObject *owner = nullptr);
    ~THidDevices() override; // detaches every hooked device; they keep their connections

    TNotifyEvent OnDeviceChange; // Sender: this list

    // Enumerates afresh, then lets every hooked device follow its path.
    void CheckHidDevices();
    // Acts on a node-change notification only: enumerates ten times and raises
    // OnDeviceChange when the count changed. True exactly when it raised it.
    bool CheckDeviceChange(const TDeviceMessage &Message);

    std::uint16_t GetNumberOfHidDevices() const;
    std::string GetDevicePath(std::uint16_t deviceIndex) const; // empty above the count

    // Each query opens the device afresh. Above the count they raise
    // EUSBException "Device N is not available."; an unopenable device reads as
    // 0 or empty, except the serial number, which raises "Could not open device N".
    std::uint16_t GetVendorID(std::uint16_t deviceIndex) const;
    std::uint16_t GetProductID(std::uint16_t deviceIndex) const;
    std::string GetProductString(std::uint16_t deviceIndex) const; // UTF-8
    std::string GetSerialNumberString(std::uint16_t deviceIndex) const;
    // The canonical port the device is plugged into (hid/PortPath.h); empty when
    // it has none or cannot be opened.
    std::string GetPortPath(std::uint16_t deviceIndex) const;

    // The backend this list enumerates; hooked devices open through it.
    platform::Backend &Backend() const { return *backend_; }

    void HookHidDevice(THidDevice *device);
    void UnhookHidDevice(THidDevice *device);

    // Reader threads running now for the devices that connected through this list,
    // those winding down after a Disconnect included.
    int LiveReaders() const { return *liveReaders_; }

private:
    friend class THidDevice; // its readers count themselves in liveReaders_

    bool FindKnownHidDevices(std::uint32_t &NumberOfDevices);
    std::unique_ptr<platform::Connection> openDevice(std::uint16_t deviceIndex) const;
    bool isHooked(const THidDevice *device) const;

    const std::shared_ptr<platform::Backend> backend_;
    std::uint32_t FNumberOfHidDevices = 0;
    std::vector<THidDevice *> FHidDeviceList; // not owned
    std::vector<std::string> HidDeviceName;   // entry N-1 is the path of device N
    std::unique_ptr<platform::ChangeWatcher> watcher_;
    // Shared with the readers, which may end after this list.
    const std::shared_ptr<std::atomic<int>> liveReaders_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace hid
