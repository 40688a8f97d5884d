#include "hid/platform/windows/LocationPath.h"

#include "hid/platform/windows/Utf.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <memory>
#include <string_view>
#include <vector>

namespace hid::platform::windows_ {
namespace {

// A USB device sits a few levels above its HID interface; this bounds the walk.
constexpr int MaxAncestors = 8;

struct InfoSetCloser {
    void operator()(void *set) const { ::SetupDiDestroyDeviceInfoList(set); }
};
using InfoSet = std::unique_ptr<void, InfoSetCloser>;

// The device node an interface path belongs to; 0 when the system does not know it.
DEVINST deviceOf(const std::string &interfacePath)
{
    const HDEVINFO opened = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return 0;
    const InfoSet set(opened);
    SP_DEVICE_INTERFACE_DATA interface {
    };
    interface.cbSize = sizeof interface;
    if (!::SetupDiOpenDeviceInterfaceW(set.get(), utf16(interfacePath).c_str(), 0, &interface))
        return 0;
    DWORD required = 0;
    // Fails by design: it only says how large the detail is.
    ::SetupDiGetDeviceInterfaceDetailW(set.get(), &interface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return 0;
    std::unique_ptr<DWORD[]> storage(new DWORD[(required + sizeof(DWORD) - 1) / sizeof(DWORD)]());
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(storage.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!::SetupDiGetDeviceInterfaceDetailW(set.get(), &interface, detail, required, nullptr, &device))
        return 0;
    return device.DevInst;
}

// The node's location paths (a list of texts); empty when it has none.
std::vector<std::wstring> locationPaths(DEVINST node)
{
    ULONG size = 0;
    ULONG type = 0;
    if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, nullptr, &size, 0) !=
            CR_BUFFER_SMALL ||
        size == 0)
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0'); // two terminators, whatever came
    if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, buffer.data(), &size, 0) !=
            CR_SUCCESS ||
        type != REG_MULTI_SZ)
        return {};
    std::vector<std::wstring> paths;
    for (const wchar_t *at = buffer.data(); *at; at += paths.back().size() + 1)
        paths.emplace_back(at);
    return paths;
}

std::wstring usbPathOf(DEVINST node)
{
    for (const std::wstring &path : locationPaths(node)) {
        if (path.find(L"USB(") == std::wstring::npos)
            continue;
        return path.substr(0, path.find(L"#USBMI("));
    }
    return {};
}

} // namespace

std::string usbLocationPath(const std::string &interfacePath)
{
    DEVINST node = deviceOf(interfacePath);
    for (int level = 0; node != 0 && level < MaxAncestors; ++level) {
        DEVINST parent = 0;
        if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            return {};
        node = parent;
        if (const std::wstring path = usbPathOf(node); !path.empty())
            return utf8(path);
    }
    return {};
}

} // namespace hid::platform::windows_
