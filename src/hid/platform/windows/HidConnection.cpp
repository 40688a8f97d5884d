#include "hid/platform/windows/HidConnection.h"

#include "hid/platform/windows/LocationPath.h"
#include "hid/platform/windows/SystemError.h"
#include "hid/platform/windows/Utf.h"

#include <windows.h>

#include "hid/platform/windows/HidApi.h"

#include <algorithm>

namespace hid::platform::windows_ {
namespace {

// A write the device does not take within this time fails instead of holding
// the caller's thread; a device that stopped reading would otherwise hang it.
constexpr DWORD WriteWaitMilliseconds = 5000;

// USB string descriptors hold at most 126 UTF-16 units; the rest is headroom.
constexpr std::size_t StringUnits = 256;

DWORD waitMilliseconds(std::chrono::milliseconds timeout)
{
    const auto clamped = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    return static_cast<DWORD>(clamped);
}

std::optional<ReportLengths> readLengths(HANDLE device)
{
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!::HidD_GetPreparsedData(device, &preparsed))
        return std::nullopt;
    HIDP_CAPS caps{};
    const NTSTATUS status = ::HidP_GetCaps(preparsed, &caps);
    ::HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS)
        return std::nullopt;
    return ReportLengths{caps.InputReportByteLength, caps.OutputReportByteLength};
}

using StringQuery = BOOLEAN(__stdcall *)(HANDLE, PVOID, ULONG);

std::optional<std::string> deviceString(HANDLE device, StringQuery query)
{
    wchar_t units[StringUnits] = {};
    if (!query(device, units, sizeof units - sizeof units[0])) // the last unit stays a terminator
        return std::nullopt;
    return utf8(units);
}

UniqueHandle newEvent(bool manualReset)
{
    return UniqueHandle(::CreateEventW(nullptr, manualReset, FALSE, nullptr));
}

} // namespace

OpenResult HidConnection::open(const std::string &path)
{
    Handles handles;
    handles.device = UniqueHandle(::CreateFileW(utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OVERLAPPED, nullptr));
    if (!handles.device)
        return {nullptr, systemFailure("open", path, ::GetLastError())};
    handles.readDone = newEvent(true);
    handles.writeDone = newEvent(true);
    handles.wake = newEvent(false);
    if (!handles.readDone || !handles.writeDone || !handles.wake)
        return {nullptr, systemFailure("CreateEvent for", path, ::GetLastError())};
    const std::optional<ReportLengths> lengths = readLengths(handles.device.get());
    return {std::unique_ptr<Connection>(new HidConnection(path, std::move(handles), lengths)), {}};
}

HidConnection::HidConnection(std::string path, Handles handles, std::optional<ReportLengths> lengths)
    : path_(std::move(path)), handles_(std::move(handles)), lengths_(lengths)
{
}

std::optional<Attributes> HidConnection::attributes()
{
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!::HidD_GetAttributes(handles_.device.get(), &attributes))
        return std::nullopt;
    return Attributes{attributes.VendorID, attributes.ProductID};
}

std::optional<std::string> HidConnection::productString()
{
    return deviceString(handles_.device.get(), ::HidD_GetProductString);
}

std::optional<std::string> HidConnection::serialNumberString()
{
    return deviceString(handles_.device.get(), ::HidD_GetSerialNumberString);
}

std::optional<ReportLengths> HidConnection::reportLengths()
{
    return lengths_;
}

std::string HidConnection::portPath()
{
    return usbLocationPath(path_);
}

WriteResult HidConnection::write(std::span<const std::uint8_t> report)
{
    HANDLE device = handles_.device.get();
    OVERLAPPED overlapped{};
    overlapped.hEvent = handles_.writeDone.get();
    if (!::WriteFile(device, report.data(), static_cast<DWORD>(report.size()), nullptr, &overlapped)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return {false, 0, systemFailure("write", path_, error)};
    }
    const bool timedOut = ::WaitForSingleObject(overlapped.hEvent, WriteWaitMilliseconds) == WAIT_TIMEOUT;
    if (timedOut)
        ::CancelIoEx(device, &overlapped);
    DWORD transferred = 0;
    // Waits for the cancellation too: the system must be done with the caller's bytes.
    if (!::GetOverlappedResult(device, &overlapped, &transferred, TRUE)) {
        const DWORD error = ::GetLastError();
        return {false, 0, systemFailure("write", path_, timedOut ? ERROR_TIMEOUT : error)};
    }
    // hidclass hands a report on whole or fails it; Wine counts a numbered
    // report without its id byte, so the count is not taken from the system.
    return {true, report.size(), {}};
}

ReadResult HidConnection::read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout)
{
    HANDLE device = handles_.device.get();
    OVERLAPPED overlapped{};
    overlapped.hEvent = handles_.readDone.get();
    if (!::ReadFile(device, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return readOutcome(false, error, 0);
    }
    const HANDLE waited[] = {handles_.wake.get(), overlapped.hEvent};
    const DWORD woken = ::WaitForMultipleObjects(2, waited, FALSE, waitMilliseconds(timeout));
    const DWORD waitError = woken == WAIT_FAILED ? ::GetLastError() : ERROR_SUCCESS;
    if (woken != WAIT_OBJECT_0 + 1)
        ::CancelIoEx(device, &overlapped);
    DWORD got = 0;
    // Waits for the cancellation too: the system must be done with the caller's buffer.
    const bool completed = ::GetOverlappedResult(device, &overlapped, &got, TRUE);
    const DWORD error = completed ? ERROR_SUCCESS : ::GetLastError();
    if (completed && woken == WAIT_OBJECT_0) {
        // The report won the race with interrupt(); it is delivered and the
        // interrupt kept for the next read.
        ::SetEvent(handles_.wake.get());
        return readOutcome(true, error, got);
    }
    if (woken == WAIT_OBJECT_0)
        return {ReadResult::Status::Interrupted, 0, {}};
    if (woken == WAIT_FAILED)
        return failure("wait for", waitError);
    if (woken == WAIT_TIMEOUT && !completed)
        return {ReadResult::Status::Timeout, 0, {}};
    return readOutcome(completed, error, got);
}

ReadResult HidConnection::readOutcome(bool completed, unsigned long error, unsigned long got) const
{
    if (completed && got > 0)
        return {ReadResult::Status::Report, got, {}};
    if (completed || meansDeviceGone(error)) // hidclass has no empty reports
        return {ReadResult::Status::Gone, 0, {}};
    return failure("read", error);
}

void HidConnection::interrupt()
{
    ::SetEvent(handles_.wake.get());
}

ReadResult HidConnection::failure(const char *operation, unsigned long error) const
{
    return {ReadResult::Status::Error, 0, systemFailure(operation, path_, error)};
}

} // namespace hid::platform::windows_
