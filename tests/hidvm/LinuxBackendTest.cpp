// The Linux backend against the real kernel: devices made through /dev/uhid
// appear as hidraw nodes. Runs inside the HID virtual machine; elsewhere the
// tests skip, unless PICBOOT_REQUIRE_UHID is set.

#include "conformance/BackendCases.h"
#include "hid/THidDevices.h"
#include "hid/platform/linux/LinuxBackend.h"
#include "hidvm/Devices.h"
#include "sim/uhid/UhidDevice.h"

#include <linux/uhid.h>

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <numeric>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using conformance::Bytes;
using conformance::payload;
using conformance::ReportLength;
using conformance::withId;
using hid::platform::Connection;
using hid::platform::ReadResult;
using sim::uhid::UhidDevice;
using sim::uhid::UhidDeviceInfo;

// Polls done() until it holds or the timeout has run out. The condition is tested before the
// deadline, so one that already holds succeeds at once, whatever the timeout.
template <class Done> bool waitForEvents(Done done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // qWait runs the Qt event loop between two polls; a plain sleep would hold back whatever
        // is delivered through it.
        QTest::qWait(10);
    }
    return true;
}

// The shared table's devices, made through /dev/uhid in this process.
class LinuxBackend : public ::testing::Test {
protected:
    void SetUp() override { HIDVM_REQUIRE_UHID(); }

    // Plugs a device and opens its node through the backend.
    std::unique_ptr<Connection> plugAndOpen(UhidDevice &device)
    {
        node = device.waitForNode();
        path = node;
        if (node.empty()) {
            ADD_FAILURE() << "no hidraw node appeared";
            return nullptr;
        }
        // This function returns a value, so gtest's ASSERT macros cannot be used in it: a failed
        // open is recorded with EXPECT and comes back as a null connection. Callers have to assert
        // on the pointer before using it.
        hid::platform::OpenResult opened = backend->open(node);
        EXPECT_TRUE(opened.connection) << opened.error;
        return std::move(opened.connection);
    }
    std::unique_ptr<Connection> plugAndOpen(const std::string &key)
    {
        auto &device = plugged[key];
        // The new device is made before the assignment destroys the one held under this key, so
        // replugging a key has both present for a moment.
        device = std::make_unique<UhidDevice>(conformance::uhidInfo(conformance::testDevice(key)));
        return plugAndOpen(*device);
    }
    // Here and in the next two helpers at() throws std::out_of_range for a key that was not
    // plugged, where operator[] would yield a null pointer.
    void sendInput(const std::string &key, const Bytes &report) { plugged.at(key)->sendInput(report); }
    std::optional<Bytes> waitForOutput(const std::string &key) { return plugged.at(key)->waitForOutput(); }
    void unplug(const std::string &key) { plugged.at(key)->unplug(); }
    std::vector<std::string> listed() { return backend->enumerate(); }
public:
    static constexpr const char *Name = "hidraw";

protected:
    static std::vector<std::string> listedKeys() { return {"bootloader", "numbered", "keyboard"}; }
    static void expectSystemPath(const std::string &path) { EXPECT_EQ(path.rfind("/dev/hidraw", 0), 0u) << path; }
    static void expectGoneReason(const std::string &writeError)
    {
        EXPECT_TRUE(writeError.ends_with(": No such device")) << writeError;
    }

    std::shared_ptr<hid::platform::Backend> backend = hid::platform::makeLinuxBackend();
    std::map<std::string, std::unique_ptr<UhidDevice>> plugged;
    std::string node;
    std::string path;
};

} // namespace

namespace conformance {
// gtest wants a typed suite instantiated in the namespace that defines it, hence the reopened
// conformance; the leading :: reaches the fixture in the unnamed namespace above.
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, BackendCases, ::LinuxBackend, BackendName);
} // namespace conformance

namespace {

// uhid events carry fixed buffers: what does not fit is refused, never copied past them.
TEST(UhidDeviceLimits, DescriptorLongerThanAnEventTakesIsRefusedBeforeTheKernel)
{
    UhidDeviceInfo info = hidvm::bootloaderDevice();
    // One byte over the largest descriptor, the smallest size to be refused. The test uses no
    // fixture, so it also runs where /dev/uhid is missing.
    info.descriptor.resize(HID_MAX_DESCRIPTOR_SIZE + 1);
    EXPECT_THROW(UhidDevice{info}, std::length_error);
}

TEST_F(LinuxBackend, InputReportLongerThanAnEventTakesIsRefusedAndTheDeviceGoesOn)
{
    UhidDevice device(hidvm::bootloaderDevice());
    const std::unique_ptr<Connection> connection = plugAndOpen(device);
    ASSERT_TRUE(connection);
    EXPECT_THROW(device.sendInput(Bytes(UHID_DATA_MAX + 1, 0xAB)), std::length_error);
    // The valid report directly follows the refused one. The first read must return it, which
    // shows that nothing of the oversized report was queued.
    device.sendInput(payload());

    Bytes buffer(ReportLength);
    const ReadResult result = connection->read(buffer, 10s);
    ASSERT_EQ(result.status, ReadResult::Status::Report) << result.error;
    EXPECT_EQ(buffer, withId(0, payload()));
}

// The port a device is listed in is its phys without the interface part; two
// devices with one serial number are told apart by it.
TEST_F(LinuxBackend, PortPathIsThePhysTheDeviceWasMadeWith)
{
    UhidDeviceInfo first = hidvm::bootloaderDevice();
    first.phys = "usb-0000:00:14.0-1.3/input0";
    UhidDevice plugged(first);
    const std::unique_ptr<Connection> connection = plugAndOpen(plugged);
    ASSERT_TRUE(connection);
    // The connection gives the phys unchanged, while the device list below gives it without "usb-"
    // and "/input0".
    EXPECT_EQ(connection->portPath(), first.phys);
    UhidDevice withoutPort(hidvm::bootloaderDevice()); // same serial, no phys
    const std::string second = withoutPort.waitForNode();
    ASSERT_FALSE(second.empty());

    hid::THidDevices devices(backend);
    devices.CheckHidDevices();
    std::map<std::string, std::string> ports;
    for (std::uint16_t n = 1; n <= devices.GetNumberOfHidDevices(); ++n)
        ports[devices.GetDevicePath(n)] = devices.GetPortPath(n);
    EXPECT_EQ(ports[node], "0000:00:14.0-1.3");
    // operator[] would create an empty entry for an unlisted node and so satisfy the check for ""
    // that follows; presence has to be asserted first.
    ASSERT_TRUE(ports.contains(second));
    EXPECT_EQ(ports[second], "");
}

TEST_F(LinuxBackend, ChangeWatcherFiresWhenTheNodeIsListed)
{
    int notifications = 0;
    std::size_t listedAtLastNotification = 0;
    const auto watcher = backend->watchChanges([&] {
        ++notifications;
        // Counting inside the callback ties the list to the moment of the notification: one that
        // came before the node was listed would leave the old count here.
        listedAtLastNotification = backend->enumerate().size();
    });
    const std::size_t before = backend->enumerate().size();

    auto device = std::make_unique<UhidDevice>(hidvm::bootloaderDevice());
    ASSERT_TRUE(waitForEvents([&] { return listedAtLastNotification == before + 1; }))
        << notifications << " notifications";

    notifications = 0;
    device->unplug();
    ASSERT_TRUE(waitForEvents([&] { return notifications > 0; }));
    EXPECT_EQ(listedAtLastNotification, before);
}

} // namespace
