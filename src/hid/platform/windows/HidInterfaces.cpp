/*
 * Asks SetupAPI for the HID class interfaces that are present and returns their paths as UTF-8.
 * listHidInterfaces opens a device information set and steps through it by index, while
 * interfacePath fetches an entry's path in two calls, one for the size and one for the text. The
 * paths are copies, so they outlive the set, which is released on return.
 */
#include "hid/platform/windows/HidInterfaces.h"

#include "hid/platform/windows/Utf.h"

#include <windows.h>

#include "hid/platform/windows/HidApi.h"
#include <setupapi.h>

#include <memory>
#include <optional>

namespace hid::platform::windows_ {
namespace {

struct InfoSetCloser {
    void operator()(void *set) const { ::SetupDiDestroyDeviceInfoList(set); }
};
using InfoSet = std::unique_ptr<void, InfoSetCloser>;

std::optional<std::string> interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA &interface)
{
    DWORD required = 0;
    // Fails by design: it only says how large the detail is.
    ::SetupDiGetDeviceInterfaceDetailW(set, &interface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return std::nullopt;
    // DWORD-aligned storage for the variable-length detail record.
    std::unique_ptr<DWORD[]> storage(new DWORD[(required + sizeof(DWORD) - 1) / sizeof(DWORD)]());
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(storage.get());
    // The size of the fixed structure, not of the allocation: SetupAPI fails the call on another
    // value.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!::SetupDiGetDeviceInterfaceDetailW(set, &interface, detail, required, nullptr, nullptr))
        return std::nullopt;
    return utf8(detail->DevicePath);
}

} // namespace

std::vector<std::string> listHidInterfaces()
{
    GUID hidClass;
    ::HidD_GetHidGuid(&hidClass);
    std::vector<std::string> paths;
    const HDEVINFO opened =
        ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // Failure is INVALID_HANDLE_VALUE, not null, so it must be caught before InfoSet would hand it
    // to the closer.
    if (opened == INVALID_HANDLE_VALUE)
        return paths;
    const InfoSet set(opened);
    SP_DEVICE_INTERFACE_DATA interface {
    };
    interface.cbSize = sizeof interface;
    // Ends at the first index SetupAPI refuses, normally the one past the last entry.
    for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidClass, index, &interface);
         ++index) {
        // An interface that left between the two calls is simply not listed.
        if (std::optional<std::string> path = interfacePath(set.get(), interface))
            paths.push_back(std::move(*path));
    }
    return paths;
}

} // namespace hid::platform::windows_
