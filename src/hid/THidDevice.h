#pragma once
// One open HID device: connects by device number, follows its device by path
// across re-enumerations, reads through a THidThread and writes synchronously.
#include "hid/THidData.h"
#include "hid/UsbError.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hid {

namespace platform {
class Connection;
}

class THidDevices;
class THidThread;

// Report lengths as read at Connect, id byte included.
struct THidCapabilities {
    std::uint16_t InputReportByteLength = 0;
    std::uint16_t OutputReportByteLength = 0;
};

// Lives on one thread (the UI thread): every member is called there, and every
// event is raised there.
class THidDevice : public QObject {
    Q_OBJECT
public:
    explicit THidDevice(QObject *owner = nullptr);
    ~THidDevice() override; // Disconnect, detach from the list, end and join every reader

    TNotifyEvent OnDisconnect; // Sender: this device
    THidDataEvent OnHidData;   // Sender: this device; one report per call, in arrival order
    // Sender: this device. The reader of the current connection ended on the
    // device's loss or a read error; the connection stays open but hears nothing.
    TFailureEvent OnReadFailed;
    // Shows a failed write ("USB Error"); set by the owner.
    UsbErrorPresenter ErrorPresenter;
    THidCapabilities Capabilities;
    std::chrono::milliseconds ReadWait = HID_READ_WAIT; // for the readers started by Connect

    THidDevices *HidDevices() const { return FHidDevices; }
    void SetHidDevices(THidDevices *devices);

    bool GetConnected() const { return FConnected; }
    bool Connected() const { return FConnected; }
    std::uint16_t DeviceIndex() const { return FDeviceIndex; }
    const std::string &DevicePath() const { return FDevicePath; }

    // Raises EUSBException; with no list attached it does nothing.
    virtual void Connect(std::uint16_t deviceIndex);
    // Never raises; raises OnDisconnect when it closed a connection.
    virtual void Disconnect();
    // True exactly when the whole report was written. Never raises: a failure
    // closes the connection and shows a "USB Error" message.
    virtual bool SendData(std::uint8_t reportId, const THidData &data);

    // After every enumeration of the attached list: follow the path or disconnect.
    void DeviceListChange();

private:
    friend class THidDevices; // writes FHidDevices when hooking, unhooking and when it ends

    THidCapabilities GetCapabilities(std::uint16_t deviceIndex) const;
    void NewHidData(std::uint8_t reportId, const THidData &data);
    void startReader();
    void reapEndedReaders();

    THidDevices *FHidDevices = nullptr;
    bool FConnected = false;
    std::uint16_t FDeviceIndex = 0;
    THidThread *FReadThread = nullptr;
    std::string FDevicePath;
    std::shared_ptr<platform::Connection> FHandle;
    // The current reader and those of earlier connections still winding down.
    std::vector<std::unique_ptr<THidThread>> readers_;
};

} // namespace hid
