#pragma once
// The devices the real-kernel tests plug in.

#include "conformance/TestDevices.h"
#include "sim/uhid/UhidDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hidvm {

using sim::uhid::UhidDeviceInfo;

// For a fixture's SetUp: skips outside the virtual machine, unless the run
// demands the kernel (PICBOOT_REQUIRE_UHID), where a missing /dev/uhid fails.
#define HIDVM_REQUIRE_UHID()                                                                                 \
    do {                                                                                                     \
        if (!sim::uhid::UhidDevice::available()) {                                                           \
            if (std::getenv("PICBOOT_REQUIRE_UHID"))                                                         \
                FAIL() << "/dev/uhid is missing";                                                            \
            GTEST_SKIP() << "needs /dev/uhid (run inside hidvm)";                                            \
        }                                                                                                    \
    } while (false)

// The shared table's devices (conformance/TestDevices.h).
inline UhidDeviceInfo bootloaderDevice()
{
    return conformance::uhidInfo(conformance::testDevice("bootloader"));
}

inline UhidDeviceInfo numberedDevice()
{
    return conformance::uhidInfo(conformance::testDevice("numbered"));
}

inline UhidDeviceInfo keyboardDevice()
{
    return conformance::uhidInfo(conformance::testDevice("keyboard"));
}

} // namespace hidvm
