#pragma once
// The devices the real-kernel tests plug in.

#include "sim/uhid/UhidDevice.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <cstdlib>

namespace hidvm {

using sim::uhid::UhidDeviceInfo;

// For a fixture's SetUp: skips outside the virtual machine, unless the run
// demands the kernel (PICBOOT_REQUIRE_UHID), where a missing /dev/uhid fails.
#define HIDVM_REQUIRE_UHID()                                                                   \
    do {                                                                                       \
        if (!sim::uhid::UhidDevice::available()) {                                               \
            if (std::getenv("PICBOOT_REQUIRE_UHID"))                                           \
                FAIL() << "/dev/uhid is missing";                                              \
            GTEST_SKIP() << "needs /dev/uhid (run inside hidvm)";                              \
        }                                                                                      \
    } while (false)

// Vendor-defined, 64-byte input and output reports without report ids, as the
// bootloader presents itself.
inline UhidDeviceInfo bootloaderDevice()
{
    return {"PIC Bootloader", "BL0001", BUS_USB, 0x04D8, 0x003C, sim::uhid::bootloaderReportDescriptor()};
}

// The same reports numbered with id 3.
inline UhidDeviceInfo numberedDevice()
{
    return {"Numbered Reports", "NR0003", BUS_USB, 0x1209, 0x0003,
            {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
             0x85, 0x03,             //   Report ID (3)
             0x19, 0x01, 0x29, 0x40, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40,
             0x81, 0x02, 0x19, 0x01, 0x29, 0x40, 0x91, 0x02, 0xC0}};
}

// A boot keyboard of another vendor: 8-byte input, 1-byte LED output.
inline UhidDeviceInfo keyboardDevice()
{
    return {"Virtual Keyboard", "KB0001", BUS_VIRTUAL, 0x1209, 0x0001,
            {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
             0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
             0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
             0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
             0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0}};
}

} // namespace hidvm
