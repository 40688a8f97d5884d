/*
 * Checks how ueventValue finds the value of a key in text made of KEY=value lines, by running one
 * table of lookups over two sample texts and an empty one and comparing each answer with an
 * expected optional string.
 */
#include "hid/platform/linux/Uevent.h"

#include <gtest/gtest.h>

namespace {

using hid::platform::linux_::ueventValue;

// /sys/class/hidraw/hidraw0/device/uevent of a device made through uhid.
constexpr const char *UhidDevice = "DRIVER=hid-generic\n"
                                   "HID_ID=0003:000004D8:0000003C\n"
                                   "HID_NAME=PIC Bootloader\n"
                                   "HID_PHYS=\n"
                                   "HID_UNIQ=BL0001\n"
                                   "MODALIAS=hid:b0003g0001v000004D8p0000003C\n";

// The same for a Bluetooth keyboard, without the final newline.
constexpr const char *BluetoothDevice = "DRIVER=apple\n"
                                        "HID_ID=0005:0000004C:00000267\n"
                                        "HID_NAME=Magic Keyboard = Mk2\n"
                                        "HID_PHYS=60:f2:62:aa:bb:cc\n"
                                        "HID_UNIQ=\n"
                                        "MODALIAS=hid:b0005g0001v0000004Cp00000267";

// A present but empty value and a missing key are different answers: HID_PHYS gives an empty
// string, HID_SERIAL gives nullopt. A key has to match everything before the first equals sign of
// a line, so HID does not find HID_ID; whatever follows that sign is the value, further equals
// signs included. The last line counts even without a newline.
TEST(Uevent, FindsValuesByWholeKey)
{
    const struct {
        const char *name;
        const char *text;
        const char *key;
        std::optional<std::string> value;
    } rows[] = {
        {"name", UhidDevice, "HID_NAME", "PIC Bootloader"},
        {"serial", UhidDevice, "HID_UNIQ", "BL0001"},
        {"emptyValue", UhidDevice, "HID_PHYS", ""},
        {"missingKey", UhidDevice, "HID_SERIAL", std::nullopt},
        {"keyPrefixIsNoMatch", UhidDevice, "HID", std::nullopt},
        {"valueIsNoKey", UhidDevice, "hid-generic", std::nullopt},
        {"equalsSignInValue", BluetoothDevice, "HID_NAME", "Magic Keyboard = Mk2"},
        {"emptySerial", BluetoothDevice, "HID_UNIQ", ""},
        {"lastLineWithoutNewline", BluetoothDevice, "MODALIAS", "hid:b0005g0001v0000004Cp00000267"},
        {"emptyText", "", "HID_NAME", std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ueventValue(row.text, row.key), row.value) << row.name;
}

} // namespace
