#pragma once
// The devices every backend's real-device tests plug in, with what the platform
// interface must report for them. One table for the Linux run (in-process uhid
// devices) and the Windows run under Wine (the same devices, plugged by
// uhid-device-host on the Wine program's request).

#include "sim/uhid/UhidDevice.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace conformance {

struct TestDevice {
    std::string key; // how a test names it, also to the device host
    std::string name;
    std::string serial;
    std::uint16_t bus = 0; // BUS_USB, BUS_VIRTUAL of <linux/input.h>
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> descriptor;
    std::uint8_t reportId = 0;   // 0: reports without ids
    std::size_t inputLength = 0; // as reportLengths() gives them, id byte included
    std::size_t outputLength = 0;
};

constexpr std::uint16_t BusUsb = 0x03;
constexpr std::uint16_t BusVirtual = 0x06;

inline const std::vector<TestDevice> &testDevices()
{
    static const std::vector<TestDevice> devices{
        // Vendor-defined 64-byte reports without ids, as the bootloader presents itself.
        {"bootloader", "PIC Bootloader", "BL0001", BusUsb, 0x04D8, 0x003C,
         sim::uhid::bootloaderReportDescriptor(), 0, 65, 65},
        // The same reports numbered with id 3; a name beyond ASCII, one character
        // of it beyond UTF-16's single units.
        {"numbered",
         "Numbered Reports \u00B5\u2013\U0001D11E",
         "NR0003",
         BusUsb,
         0x1209,
         0x0003,
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, //   Report ID (3)
          0x19, 0x01, 0x29, 0x40, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x95, 0x40, 0x81, 0x02, 0x19, 0x01, 0x29, 0x40, 0x91, 0x02, 0xC0},
         3,
         65,
         65},
        // A boot keyboard of another vendor: 8-byte input, 1-byte LED output.
        {"keyboard",
         "Virtual Keyboard",
         "KB0001",
         BusVirtual,
         0x1209,
         0x0001,
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
          0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
          0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
          0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0},
         0,
         9,
         2},
    };
    return devices;
}

inline const TestDevice &testDevice(std::string_view key)
{
    for (const TestDevice &device : testDevices())
        if (device.key == key)
            return device;
    throw std::invalid_argument("no test device " + std::string(key));
}

inline sim::uhid::UhidDeviceInfo uhidInfo(const TestDevice &device)
{
    return {device.name, device.serial, device.bus, device.vendorId, device.productId, device.descriptor, {}};
}

} // namespace conformance
