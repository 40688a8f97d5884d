// Where a device is plugged in: the canonical port, the slot, and what --port names.
#include "HidTestSupport.h"

#include "hid/PortPath.h"

namespace hid::test {
namespace {

// Table-driven checks of three string functions, plus one check through the device list. The first
// table reduces a raw port path to its canonical port, and the second compares what a user may ask
// for with a port already in canonical form. The remaining tests cover the fallback to the device
// path when there is no port, and the empty port a listed device then reports.
struct CanonicalCase {
    const char *name;
    std::string portPath;
    std::string port;
};

class CanonicalPortTest : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalPortTest, LeavesOutTheUsbPrefixAndTheInterface)
{
    EXPECT_EQ(CanonicalPort(GetParam().portPath), GetParam().port);
}

// Only a leading "usb-" and a trailing interface go: "usb-0000:00:14.0-1.3/input0" gives
// "0000:00:14.0-1.3", while "usb-ohci-platform-1/input0" keeps its inner dashes. Paths of other
// forms pass unchanged, and "/input0" leaves an empty port.
INSTANTIATE_TEST_SUITE_P(
    PortPaths, CanonicalPortTest,
    ::testing::Values(CanonicalCase{"usbInterface0", "usb-0000:00:14.0-1.3/input0", "0000:00:14.0-1.3"},
                      CanonicalCase{"usbInterface2", "usb-0000:00:14.0-1.3/input2", "0000:00:14.0-1.3"},
                      CanonicalCase{"usbRootPort", "usb-0000:00:14.0-4/input0", "0000:00:14.0-4"},
                      CanonicalCase{"usbWithoutInterface", "usb-0000:00:14.0-1.3", "0000:00:14.0-1.3"},
                      CanonicalCase{"ohciBusName", "usb-ohci-platform-1/input0", "ohci-platform-1"},
                      CanonicalCase{"notUsb", "i2c-ELAN0001:00", "i2c-ELAN0001:00"},
                      CanonicalCase{"windowsLocationPath", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)",
                                    "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)"},
                      CanonicalCase{"empty", "", ""}, CanonicalCase{"onlyAnInterface", "/input0", ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct MatchCase {
    const char *name;
    std::string wanted;
    // Already canonical, unlike 'wanted', which may still carry the prefix and the interface.
    std::string port;
    bool matches;
};

class PortMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PortMatchTest, NamesThePortWholeOrByItsPathOnTheHub)
{
    EXPECT_EQ(PortMatches(GetParam().wanted, GetParam().port), GetParam().matches);
}

// The part after the last dash, "1.3", is the path that the short forms below are compared with.
const std::string hubPort = "0000:00:14.0-1.3";

// A short form must equal the whole path on the hub: "1.3" matches, but "1", "3" and "1.3.1" do
// not. A bus number in front is ignored, so "2-1.3" matches as well as "1-1.3", whereas a full
// controller name has to agree. An empty string on either side matches nothing, and "1..3" is
// refused even though the port ends in the same text.
INSTANTIATE_TEST_SUITE_P(
    Wanted, PortMatchTest,
    ::testing::Values(MatchCase{"canonical", "0000:00:14.0-1.3", hubPort, true},
                      MatchCase{"fullPhys", "usb-0000:00:14.0-1.3/input0", hubPort, true},
                      MatchCase{"physOfAnotherInterface", "usb-0000:00:14.0-1.3/input1", hubPort, true},
                      MatchCase{"physWithoutInterface", "usb-0000:00:14.0-1.3", hubPort, true},
                      MatchCase{"barePortPath", "1.3", hubPort, true},
                      MatchCase{"sysfsName", "1-1.3", hubPort, true},
                      MatchCase{"sysfsNameOfAnotherBus", "2-1.3", hubPort, true},
                      MatchCase{"anotherHubPort", "1.4", hubPort, false},
                      MatchCase{"portOfTheHubAbove", "1", hubPort, false},
                      MatchCase{"portBelowOnTheHub", "1.3.1", hubPort, false},
                      MatchCase{"tailOfThePathOnly", "3", hubPort, false},
                      MatchCase{"anotherController", "0000:00:1d.0-1.3", hubPort, false},
                      MatchCase{"sysfsInterfaceName", "1-1.3:1.0", hubPort, false},
                      MatchCase{"emptyDots", "1..3", "0000:00:14.0-1..3", false},
                      MatchCase{"nothingWanted", "", hubPort, false},
                      MatchCase{"deviceWithoutPort", "1.3", "", false},
                      MatchCase{"simulatedPort", "2", "sim-2", true},
                      MatchCase{"simulatedPortWhole", "sim-2", "sim-2", true},
                      MatchCase{"anotherSimulatedPort", "12", "sim-2", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The device path serves only as a fallback; a port that is present wins over it.
TEST(SlotName, IsThePortOrWithoutOneThePath)
{
    EXPECT_EQ(SlotName("0000:00:14.0-1.3", "/dev/hidraw3"), "0000:00:14.0-1.3");
    EXPECT_EQ(SlotName("", "/dev/hidraw3"), "/dev/hidraw3");
}

// Adds nothing to its base; it gives these tests a suite name of their own.
class PortPathListTest : public VirtualBusTest {};

TEST_F(PortPathListTest, ADeviceWithoutAPortHasAnEmptyOne)
{
    plug();
    // The list has to look at the bus after the plug, or it would not know the device asked about
    // next.
    list.CheckHidDevices();

    EXPECT_EQ(list.GetPortPath(1), "");
}

} // namespace
} // namespace hid::test
