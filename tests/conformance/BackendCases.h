#pragma once
// What every backend must do with the shared table's devices on a real system,
// written once. A backend's tests instantiate BackendCases with a fixture of
// their own, which plugs and drives the devices their way and offers:
//   std::unique_ptr<Connection> plugAndOpen(const std::string &key); // sets `path`
//   void sendInput(const std::string &key, const Bytes &report);
//   std::optional<Bytes> waitForOutput(const std::string &key);
//   void unplug(const std::string &key);
//   std::vector<std::string> listed();                      // the backend's enumeration
//   static std::vector<std::string> listedKeys();           // the devices the listing covers
//   void expectSystemPath(const std::string &path);         // the system's form of a path
//   void expectGoneReason(const std::string &writeError);   // a write to an unplugged device
//   std::string path;
//   static constexpr const char *Name; // how the cases are named: "hidraw", "hid_dll"

#include "conformance/TestDevices.h"
#include "hid/platform/HidPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace conformance {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t ReportLength = 65; // id byte + 64 payload bytes

// Starts with 0 so that a lost or added id byte cannot go unnoticed.
inline Bytes payload()
{
    Bytes bytes(ReportLength - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 3);
    return bytes;
}

inline Bytes withId(std::uint8_t id, const Bytes &data)
{
    Bytes report(data.size() + 1, id);
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}

// The devices whose reports travel in both forms: without ids, and numbered.
inline const std::vector<std::string> &reportDevices()
{
    static const std::vector<std::string> keys{"bootloader", "numbered"};
    return keys;
}

template <class Fixture> class BackendCases : public Fixture {};

// Names each instantiation after the system interface its fixture drives.
struct BackendName {
    template <class Fixture> static std::string GetName(int) { return Fixture::Name; }
};
TYPED_TEST_SUITE_P(BackendCases);

TYPED_TEST_P(BackendCases, ListsEachDeviceWithIdentifiersStringsAndReportLengths)
{
    for (const std::string &key : TypeParam::listedKeys()) {
        SCOPED_TRACE(key);
        const TestDevice &device = testDevice(key);
        const std::unique_ptr<hid::platform::Connection> connection = this->plugAndOpen(key);
        ASSERT_TRUE(connection);
        const std::vector<std::string> paths = this->listed();
        EXPECT_NE(std::find(paths.begin(), paths.end(), this->path), paths.end()) << this->path;
        this->expectSystemPath(this->path);
        const auto attributes = connection->attributes();
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->vendorId, device.vendorId);
        EXPECT_EQ(attributes->productId, device.productId);
        EXPECT_EQ(connection->productString(), device.name);
        EXPECT_EQ(connection->serialNumberString(), device.serial);
        const auto lengths = connection->reportLengths();
        ASSERT_TRUE(lengths);
        EXPECT_EQ(lengths->input, device.inputLength);
        EXPECT_EQ(lengths->output, device.outputLength);
    }
}

TYPED_TEST_P(BackendCases, WriteReachesTheDeviceAsIdAndPayload)
{
    for (const std::string &key : reportDevices()) {
        SCOPED_TRACE(key);
        const std::unique_ptr<hid::platform::Connection> connection = this->plugAndOpen(key);
        ASSERT_TRUE(connection);
        const Bytes report = withId(testDevice(key).reportId, payload());

        const hid::platform::WriteResult result = connection->write(report);

        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.written, ReportLength);
        // The device gets the id byte and the 64 payload bytes; a USB driver
        // drops an id of 0 before the wire.
        EXPECT_EQ(this->waitForOutput(key), std::optional<Bytes>(report));
    }
}

TYPED_TEST_P(BackendCases, InputReportArrivesWithItsId)
{
    using namespace std::chrono_literals;
    for (const std::string &key : reportDevices()) {
        SCOPED_TRACE(key);
        const std::unique_ptr<hid::platform::Connection> connection = this->plugAndOpen(key);
        ASSERT_TRUE(connection);
        const std::uint8_t id = testDevice(key).reportId;
        this->sendInput(key, id ? withId(id, payload()) : payload());

        Bytes buffer(ReportLength);
        const hid::platform::ReadResult result = connection->read(buffer, 10s);

        ASSERT_EQ(result.status, hid::platform::ReadResult::Status::Report) << result.error;
        ASSERT_EQ(result.length, ReportLength);
        EXPECT_EQ(buffer, withId(id, payload()));
    }
}

TYPED_TEST_P(BackendCases, ReadEndsOnTimeoutAndOnInterrupt)
{
    using namespace std::chrono_literals;
    using Status = hid::platform::ReadResult::Status;
    const std::unique_ptr<hid::platform::Connection> connection = this->plugAndOpen("bootloader");
    ASSERT_TRUE(connection);
    Bytes buffer(ReportLength);

    EXPECT_EQ(connection->read(buffer, 50ms).status, Status::Timeout);

    connection->interrupt(); // before the read: that read ends, the next waits again
    EXPECT_EQ(connection->read(buffer, 10s).status, Status::Interrupted);
    EXPECT_EQ(connection->read(buffer, 50ms).status, Status::Timeout);

    auto blocked = std::async(std::launch::async, [&] { return connection->read(buffer, 60s); });
    ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
    connection->interrupt();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocked.get().status, Status::Interrupted);
}

TYPED_TEST_P(BackendCases, UnplugEndsABlockedReadWithGoneAndFailsWrites)
{
    using namespace std::chrono_literals;
    using Status = hid::platform::ReadResult::Status;
    const std::unique_ptr<hid::platform::Connection> connection = this->plugAndOpen("bootloader");
    ASSERT_TRUE(connection);
    Bytes buffer(ReportLength);
    auto blocked = std::async(std::launch::async, [&] { return connection->read(buffer, 60s); });
    ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);

    this->unplug("bootloader");

    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    const hid::platform::ReadResult ended = blocked.get();
    EXPECT_EQ(ended.status, Status::Gone) << ended.error;
    EXPECT_EQ(connection->read(buffer, 10s).status, Status::Gone);
    const hid::platform::WriteResult write = connection->write(withId(0, payload()));
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.error.rfind("write " + this->path + ": ", 0), 0u) << write.error;
    this->expectGoneReason(write.error);
}

REGISTER_TYPED_TEST_SUITE_P(BackendCases, ListsEachDeviceWithIdentifiersStringsAndReportLengths,
                            WriteReachesTheDeviceAsIdAndPayload, InputReportArrivesWithItsId,
                            ReadEndsOnTimeoutAndOnInterrupt, UnplugEndsABlockedReadWithGoneAndFailsWrites);

} // namespace conformance
