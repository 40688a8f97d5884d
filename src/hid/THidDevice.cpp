/*
 * Opens a device from the attached list by number, starts a reader for it and writes reports on
 * the caller's thread. Each successful connection gets its own reader, kept in readers_, with
 * FReadThread pointing at the current one. Disconnect only asks that reader to stop, so ended
 * readers are collected at a later Connect or joined in the destructor. After an enumeration the
 * stored path, not the number, decides whether the connection goes on.
 */
#include "hid/THidDevice.h"

#include "hid/EUSBException.h"
#include "hid/THidDevices.h"
#include "hid/THidThread.h"
#include "hid/UsbError.h"
#include "hid/platform/HidPlatform.h"

#include <QPointer>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

namespace hid {
namespace {

// Saturates because a plain cast would wrap: a length of 65556 would become 20 and pass the size
// check in Connect, whereas 65535 is refused.
std::uint16_t clampLength(std::size_t length)
{
    return static_cast<std::uint16_t>(
        std::min<std::size_t>(length, std::numeric_limits<std::uint16_t>::max()));
}

// The message box keeps its fixed text; the system's reason (often a missing
// access rule on Linux) goes to the diagnostic output.
void warnWhy(const platform::OpenResult &opened)
{
    if (!opened.error.empty())
        qWarning("%s", opened.error.c_str());
}

// The system's reason after a fixed text: " (write /dev/hidraw3: No such device)".
std::string because(const std::string &reason)
{
    return reason.empty() ? std::string{} : " (" + reason + ")";
}

std::string number(std::uint16_t deviceIndex)
{
    return std::to_string(deviceIndex);
}

} // namespace

THidDevice::THidDevice(QObject *owner) : QObject(owner) {}

THidDevice::~THidDevice()
{
    // Still raises OnDisconnect if a connection is open, so the handler runs while the members it
    // may ask for exist.
    THidDevice::Disconnect();
    if (FHidDevices)
        FHidDevices->UnhookHidDevice(this);
    readers_.clear(); // each reader is asked to stop and joined
}

void THidDevice::SetHidDevices(THidDevices *devices)
{
    // Unhooking first keeps the device in one list at most and, when the same list is set again,
    // from being entered twice. Null just detaches; an open connection is kept.
    if (FHidDevices)
        FHidDevices->UnhookHidDevice(this);
    if (devices)
        devices->HookHidDevice(this);
}

void THidDevice::Connect(std::uint16_t deviceIndex)
{
    // Disconnect raises OnDisconnect, whose handler may delete this device or detach its list, so
    // both are checked before going on.
    const QPointer<THidDevice> self(this);
    Disconnect();
    if (!self || !FHidDevices)
        return;
    reapEndedReaders();
    if (deviceIndex == 0 || deviceIndex > FHidDevices->GetNumberOfHidDevices())
        throw EUSBException("Device " + number(deviceIndex) + " is not available.");
    // Opens the device once just to read the lengths and closes it again before the real open
    // below. Capabilities keeps the new values even if Connect fails after this point.
    Capabilities = GetCapabilities(deviceIndex);
    if (Capabilities.InputReportByteLength > REPORT_BUFFER_SIZE ||
        Capabilities.OutputReportByteLength > REPORT_BUFFER_SIZE)
        throw EUSBException("Device " + number(deviceIndex) +
                            " is not supported: its reports are longer than " +
                            std::to_string(REPORT_BUFFER_SIZE) + " bytes (input " +
                            std::to_string(Capabilities.InputReportByteLength) + ", output " +
                            std::to_string(Capabilities.OutputReportByteLength) + ").");
    platform::OpenResult opened = FHidDevices->Backend().open(FHidDevices->GetDevicePath(deviceIndex));
    if (!opened.connection) {
        warnWhy(opened);
        throw EUSBException("Could not connect to device " + number(deviceIndex));
    }
    FHandle = std::move(opened.connection);
    FDeviceIndex = deviceIndex;
    FDevicePath = FHidDevices->GetDevicePath(FDeviceIndex);
    // FConnected is still false here, so Disconnect would return early and clean up nothing; the
    // fields set above are therefore reset by hand.
    try {
        startReader();
    } catch (const std::system_error &) { // no thread to be had
        FReadThread = nullptr;
        FHandle.reset();
        FDevicePath.clear();
        FDeviceIndex = 0;
        throw EUSBException("Could not connect to device " + number(deviceIndex));
    }
    FConnected = true;
}

void THidDevice::Disconnect()
{
    if (!FConnected)
        return;
    if (FReadThread) {
        FReadThread->GoAway(); // not waited for; joined at the next Connect or at the end
        FReadThread = nullptr;
    }
    FDevicePath.clear();
    FDeviceIndex = 0;
    FHandle.reset();
    FConnected = false;
    // The handler runs last, on a copy, with the state already cleared: it may connect again,
    // replace OnDisconnect or delete this device, and no member is touched after it.
    const TNotifyEvent handler = OnDisconnect;
    if (handler)
        handler(this);
}

bool THidDevice::SendData(std::uint8_t reportId, const THidData &data)
{
    if (!FConnected) {
        USB_Error(*this, "The USB device is not connected.");
        return false;
    }
    // Connect refused longer reports, but Capabilities stays open to change: the
    // buffer, not what the device description says, bounds the copy.
    const std::size_t length = std::min<std::size_t>(Capabilities.OutputReportByteLength, REPORT_BUFFER_SIZE);
    // Bytes not copied stay zero. With a length of 65 the id goes to element 0 and data elements 0
    // to 63 follow; with a length of 9 only the first 8 are sent. A length of 0 skips the write
    // altogether.
    std::array<std::uint8_t, REPORT_BUFFER_SIZE> report{};
    report[0] = reportId;
    if (length > 1)
        std::copy_n(data.begin(), length - 1, report.begin() + 1);
    const platform::WriteResult written =
        length == 0 ? platform::WriteResult{} : FHandle->write(std::span(report.data(), length));
    if (!written.ok || written.written == 0) {
        USB_Error(*this, "Unable to write to the USB device." + because(written.error));
        return false;
    }
    if (written.written < length) {
        USB_Error(*this, "Unable to write all bytes to the USB device.");
        return false;
    }
    return true;
}

void THidDevice::DeviceListChange()
{
    if (!FConnected || !FHidDevices)
        return;
    const std::uint32_t count = FHidDevices->GetNumberOfHidDevices();
    // The counter is wider than a device number on purpose: with a count of 65535, a 16-bit one
    // would wrap to 0 and the loop would not end.
    for (std::uint32_t n = 1; n <= count; ++n) {
        if (FHidDevices->GetDevicePath(static_cast<std::uint16_t>(n)) == FDevicePath) {
            FDeviceIndex = static_cast<std::uint16_t>(n);
            return;
        }
    }
    Disconnect();
}

// Needs an attached list; Connect checks for that and for number 0 before calling.
THidCapabilities THidDevice::GetCapabilities(std::uint16_t deviceIndex) const
{
    if (FHidDevices->GetNumberOfHidDevices() < deviceIndex)
        throw EUSBException("Device " + number(deviceIndex) + " is not available.");
    const platform::OpenResult opened = FHidDevices->Backend().open(FHidDevices->GetDevicePath(deviceIndex));
    if (!opened.connection) {
        warnWhy(opened);
        throw EUSBException("Could not open device " + number(deviceIndex));
    }
    const auto lengths = opened.connection->reportLengths();
    if (!lengths)
        throw EUSBException("Could not read the report lengths of device " + number(deviceIndex));
    return {clampLength(lengths->input), clampLength(lengths->output)};
}

void THidDevice::NewHidData(std::uint8_t reportId, const THidData &data)
{
    const THidDataEvent handler = OnHidData; // the handler may replace itself
    if (handler)
        handler(this, reportId, data);
}

void THidDevice::startReader()
{
    auto reader = std::make_unique<THidThread>(FHandle, FHidDevices->liveReaders_);
    reader->DataSize = Capabilities.InputReportByteLength;
    reader->ReadWait = ReadWait;
    reader->OnHidData = [this](QObject *, std::uint8_t reportId, THidData data) {
        NewHidData(reportId, data);
    };
    // An earlier reader may still report a failure while winding down; comparing the sender with
    // FReadThread drops it. That is why FReadThread is set before Start.
    reader->OnReadFailed = [this](QObject *sender, const std::string &reason) {
        const TFailureEvent handler = OnReadFailed;
        if (handler && sender == FReadThread)
            handler(this, reason);
    };
    reader->SetDevicePath(FDevicePath);
    FReadThread = reader.get();
    readers_.push_back(std::move(reader));
    FReadThread->Start();
}

void THidDevice::reapEndedReaders()
{
    // The current reader is kept even when it has finished, because FReadThread still points at
    // it.
    std::erase_if(readers_, [this](const std::unique_ptr<THidThread> &reader) {
        return reader.get() != FReadThread && reader->Finished();
    });
}

} // namespace hid
