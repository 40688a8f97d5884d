// The Linux backend against the real kernel: devices made through /dev/uhid
// appear as hidraw nodes. Runs inside the HID virtual machine; elsewhere the
// tests skip, unless PICBOOT_REQUIRE_UHID is set.

#include "hid/platform/linux/LinuxBackend.h"
#include "hidvm/Devices.h"
#include "sim/uhid/UhidDevice.h"

#include <linux/uhid.h>

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <numeric>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using hid::platform::Connection;
using hid::platform::ReadResult;
using sim::uhid::UhidDevice;
using sim::uhid::UhidDeviceInfo;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t ReportLength = 65; // id byte + 64 payload bytes

// Starts with 0 so that a lost or added id byte cannot go unnoticed.
Bytes payload()
{
    Bytes bytes(ReportLength - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 3);
    return bytes;
}

Bytes withId(std::uint8_t id, const Bytes &data)
{
    Bytes report(data.size() + 1, id);
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}

template <class Done> bool waitForEvents(Done done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QTest::qWait(10);
    }
    return true;
}

class LinuxBackend : public ::testing::Test {
protected:
    void SetUp() override { HIDVM_REQUIRE_UHID(); }

    // Plugs a device and opens its node through the backend.
    std::unique_ptr<Connection> plugAndOpen(UhidDevice &device)
    {
        node = device.waitForNode();
        if (node.empty()) {
            ADD_FAILURE() << "no hidraw node appeared";
            return nullptr;
        }
        hid::platform::OpenResult opened = backend->open(node);
        EXPECT_TRUE(opened.connection) << opened.error;
        return std::move(opened.connection);
    }

    std::shared_ptr<hid::platform::Backend> backend = hid::platform::makeLinuxBackend();
    std::string node;
};

TEST_F(LinuxBackend, ListsEachDeviceWithIdentifiersStringsAndReportLengths)
{
    const std::vector<conformance::TestDevice> &rows = conformance::testDevices();
    std::vector<std::unique_ptr<UhidDevice>> plugged;
    for (const conformance::TestDevice &row : rows)
        plugged.push_back(std::make_unique<UhidDevice>(conformance::uhidInfo(row)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].key);
        const conformance::TestDevice &info = rows[i];
        const std::unique_ptr<Connection> connection = plugAndOpen(*plugged[i]);
        ASSERT_TRUE(connection);
        const std::vector<std::string> paths = backend->enumerate();
        EXPECT_NE(std::find(paths.begin(), paths.end(), node), paths.end()) << node;
        const auto attributes = connection->attributes();
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->vendorId, info.vendorId);
        EXPECT_EQ(attributes->productId, info.productId);
        EXPECT_EQ(connection->productString(), info.name);
        EXPECT_EQ(connection->serialNumberString(), info.serial);
        const auto lengths = connection->reportLengths();
        ASSERT_TRUE(lengths);
        EXPECT_EQ(lengths->input, info.inputLength);
        EXPECT_EQ(lengths->output, info.outputLength);
    }
}

struct Numbering {
    const char *name;
    UhidDeviceInfo (*info)();
    std::uint8_t reportId;
};

class ReportsInWindowsForm : public LinuxBackend, public ::testing::WithParamInterface<Numbering> {};

TEST_P(ReportsInWindowsForm, WriteReachesTheDeviceAsIdAndPayload)
{
    UhidDevice device(GetParam().info());
    const std::unique_ptr<Connection> connection = plugAndOpen(device);
    ASSERT_TRUE(connection);
    const Bytes report = withId(GetParam().reportId, payload());

    const hid::platform::WriteResult result = connection->write(report);

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.written, ReportLength);
    // hidraw hands the device the id byte and the 64 payload bytes; a USB
    // driver drops an id of 0 before the wire.
    EXPECT_EQ(device.waitForOutput(), std::optional<Bytes>(report));
}

TEST_P(ReportsInWindowsForm, InputReportArrivesWithItsId)
{
    UhidDevice device(GetParam().info());
    const std::unique_ptr<Connection> connection = plugAndOpen(device);
    ASSERT_TRUE(connection);
    const std::uint8_t id = GetParam().reportId;
    device.sendInput(id ? withId(id, payload()) : payload());

    Bytes buffer(ReportLength);
    const ReadResult result = connection->read(buffer, 10s);

    ASSERT_EQ(result.status, ReadResult::Status::Report) << result.error;
    ASSERT_EQ(result.length, ReportLength);
    EXPECT_EQ(buffer, withId(id, payload()));
}

INSTANTIATE_TEST_SUITE_P(Devices, ReportsInWindowsForm,
                         ::testing::Values(Numbering{"unnumbered", hidvm::bootloaderDevice, 0},
                                           Numbering{"numbered", hidvm::numberedDevice, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// uhid events carry fixed buffers: what does not fit is refused, never copied past them.
TEST(UhidDeviceLimits, DescriptorLongerThanAnEventTakesIsRefusedBeforeTheKernel)
{
    UhidDeviceInfo info = hidvm::bootloaderDevice();
    info.descriptor.resize(HID_MAX_DESCRIPTOR_SIZE + 1);
    EXPECT_THROW(UhidDevice{info}, std::length_error);
}

TEST_F(LinuxBackend, InputReportLongerThanAnEventTakesIsRefusedAndTheDeviceGoesOn)
{
    UhidDevice device(hidvm::bootloaderDevice());
    const std::unique_ptr<Connection> connection = plugAndOpen(device);
    ASSERT_TRUE(connection);
    EXPECT_THROW(device.sendInput(Bytes(UHID_DATA_MAX + 1, 0xAB)), std::length_error);
    device.sendInput(payload());

    Bytes buffer(ReportLength);
    const ReadResult result = connection->read(buffer, 10s);
    ASSERT_EQ(result.status, ReadResult::Status::Report) << result.error;
    EXPECT_EQ(buffer, withId(0, payload()));
}

TEST_F(LinuxBackend, ReadEndsOnTimeoutAndOnInterrupt)
{
    UhidDevice device(hidvm::bootloaderDevice());
    const std::unique_ptr<Connection> connection = plugAndOpen(device);
    ASSERT_TRUE(connection);
    Bytes buffer(ReportLength);

    EXPECT_EQ(connection->read(buffer, 50ms).status, ReadResult::Status::Timeout);

    connection->interrupt(); // before the read: that read ends, the next waits again
    EXPECT_EQ(connection->read(buffer, 10s).status, ReadResult::Status::Interrupted);
    EXPECT_EQ(connection->read(buffer, 50ms).status, ReadResult::Status::Timeout);

    auto blocked = std::async(std::launch::async, [&] { return connection->read(buffer, 60s); });
    ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
    connection->interrupt();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocked.get().status, ReadResult::Status::Interrupted);
}

TEST_F(LinuxBackend, UnplugEndsABlockedReadWithGoneAndFailsWrites)
{
    UhidDevice device(hidvm::bootloaderDevice());
    const std::unique_ptr<Connection> connection = plugAndOpen(device);
    ASSERT_TRUE(connection);
    Bytes buffer(ReportLength);
    auto blocked = std::async(std::launch::async, [&] { return connection->read(buffer, 60s); });
    ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);

    device.unplug();

    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocked.get().status, ReadResult::Status::Gone);
    EXPECT_EQ(connection->read(buffer, 10s).status, ReadResult::Status::Gone);
    const hid::platform::WriteResult write = connection->write(withId(0, payload()));
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.error, "write " + node + ": No such device");
}

TEST_F(LinuxBackend, ChangeWatcherFiresWhenTheNodeIsListed)
{
    int notifications = 0;
    std::size_t listedAtLastNotification = 0;
    const auto watcher = backend->watchChanges([&] {
        ++notifications;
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
