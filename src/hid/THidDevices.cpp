/*
 * Keeps the paths found by the latest enumeration and answers queries about them by number. A
 * change notification leads to repeated enumerations; after each, the hooked devices look up their
 * own paths again and disconnect if these are gone. Handlers run in the middle of this and may
 * delete devices or the list itself, so the loops check what still exists before they continue.
 */
#include "hid/THidDevices.h"

#include "hid/EUSBException.h"
#include "hid/PortPath.h"
#include "hid/THidDevice.h"
#include "hid/platform/HidPlatform.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace hid {
namespace {

constexpr int ENUMERATIONS_PER_CHANGE = 10;

std::string notAvailable(std::uint16_t deviceIndex)
{
    return "Device " + std::to_string(deviceIndex) + " is not available.";
}

} // namespace

THidDevices::THidDevices(std::shared_ptr<platform::Backend> backend, QObject *owner)
    : QObject(owner), backend_(std::move(backend))
{
    if (!backend_)
        throw std::invalid_argument("THidDevices: no backend");
    watcher_ = backend_->watchChanges([this] { CheckDeviceChange(TDeviceMessage{}); });
}

THidDevices::~THidDevices()
{
    // Stops the watcher first, since its callback uses this object.
    watcher_.reset();
    for (THidDevice *device : FHidDeviceList)
        device->FHidDevices = nullptr;
}

void THidDevices::CheckHidDevices()
{
    // Zeroed first, so that if the enumeration throws, no number is valid and the old paths are
    // out of reach.
    FNumberOfHidDevices = 0;
    FindKnownHidDevices(FNumberOfHidDevices);
    // A device's OnDisconnect may hook, unhook or end devices, or end this list.
    const QPointer<THidDevices> self(this);
    // Walks a copy, since handlers may change the list during the loop. isHooked compares pointers
    // without following them, so a device deleted meanwhile, which its destructor has unhooked, is
    // skipped.
    const std::vector<THidDevice *> hooked = FHidDeviceList;
    for (THidDevice *device : hooked) {
        if (!self)
            return;
        if (isHooked(device))
            device->DeviceListChange();
    }
}

bool THidDevices::CheckDeviceChange(const TDeviceMessage &Message)
{
    if (Message.Msg != kDeviceChangeMessage || Message.WParam != kDevNodesChanged)
        return false;
    const QPointer<THidDevices> self(this);
    // Only the counts before and after all the rounds are compared. If one of 3 devices is swapped
    // for another, the count is 3 again and OnDeviceChange is not raised, though hooked devices
    // have been updated.
    const std::uint32_t before = FNumberOfHidDevices;
    for (int i = 0; i < ENUMERATIONS_PER_CHANGE; ++i) {
        CheckHidDevices();
        if (!self)
            return false;
    }
    const TNotifyEvent handler = OnDeviceChange;
    if (FNumberOfHidDevices == before || !handler)
        return false;
    handler(this);
    return true;
}

std::uint16_t THidDevices::GetNumberOfHidDevices() const
{
    // Device numbers have 16 bits, so a larger count is capped at 65535 and does not wrap.
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(FNumberOfHidDevices, std::numeric_limits<std::uint16_t>::max()));
}

std::string THidDevices::GetDevicePath(std::uint16_t deviceIndex) const
{
    if (deviceIndex == 0 || deviceIndex > FNumberOfHidDevices)
        return {};
    return HidDeviceName[deviceIndex - 1];
}

std::uint16_t THidDevices::GetVendorID(std::uint16_t deviceIndex) const
{
    const auto connection = openDevice(deviceIndex);
    const auto attributes = connection ? connection->attributes() : std::nullopt;
    return attributes ? attributes->vendorId : 0;
}

std::uint16_t THidDevices::GetProductID(std::uint16_t deviceIndex) const
{
    const auto connection = openDevice(deviceIndex);
    const auto attributes = connection ? connection->attributes() : std::nullopt;
    return attributes ? attributes->productId : 0;
}

std::string THidDevices::GetProductString(std::uint16_t deviceIndex) const
{
    const auto connection = openDevice(deviceIndex);
    const auto product = connection ? connection->productString() : std::nullopt;
    return product.value_or(std::string());
}

std::string THidDevices::GetSerialNumberString(std::uint16_t deviceIndex) const
{
    // The connection lives only for this query and closes on return. A device that opens but gives
    // no serial number yields an empty string, which sets it apart from one that cannot be opened.
    const auto connection = openDevice(deviceIndex);
    if (!connection)
        throw EUSBException("Could not open device " + std::to_string(deviceIndex));
    return connection->serialNumberString().value_or(std::string());
}

std::string THidDevices::GetPortPath(std::uint16_t deviceIndex) const
{
    const auto connection = openDevice(deviceIndex);
    return connection ? CanonicalPort(connection->portPath()) : std::string();
}

// Does not look for duplicates or an earlier list; SetHidDevices unhooks the device before calling
// this.
void THidDevices::HookHidDevice(THidDevice *device)
{
    FHidDeviceList.push_back(device);
    device->FHidDevices = this;
}

// A device attached to another list stays attached there: clearing its reference
// would leave that list holding a device that can no longer leave it.
void THidDevices::UnhookHidDevice(THidDevice *device)
{
    if (device->FHidDevices == this)
        device->FHidDevices = nullptr;
    std::erase(FHidDeviceList, device);
}

// Keeps every interface found, however many.
bool THidDevices::FindKnownHidDevices(std::uint32_t &NumberOfDevices)
{
    HidDeviceName = backend_->enumerate();
    NumberOfDevices = static_cast<std::uint32_t>(HidDeviceName.size());
    return true;
}

// Throws for a number outside the list but returns null when the device cannot be opened, so
// callers must test the result.
std::unique_ptr<platform::Connection> THidDevices::openDevice(std::uint16_t deviceIndex) const
{
    if (deviceIndex == 0 || deviceIndex > FNumberOfHidDevices)
        throw EUSBException(notAvailable(deviceIndex));
    return backend_->open(HidDeviceName[deviceIndex - 1]).connection;
}

bool THidDevices::isHooked(const THidDevice *device) const
{
    return std::find(FHidDeviceList.begin(), FHidDeviceList.end(), device) != FHidDeviceList.end();
}

} // namespace hid
