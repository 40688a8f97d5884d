// The Windows backend's Win32 part against devices of a real kernel: built with
// mingw-w64 and run under Wine inside the HID virtual machine, where the shared
// table's uhid devices reach Wine through hidraw (scripts/test-windows). The
// cases are those the Linux backend passes there (tests/hidvm).

#include "conformance/TestDevices.h"
#include "hid/platform/windows/DeviceChangeListener.h"
#include "hid/platform/windows/HidConnection.h"
#include "hid/platform/windows/HidInterfaces.h"
#include "windows/DeviceHost.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using conformance::TestDevice;
using hid::platform::Connection;
using hid::platform::ReadResult;
using hid::platform::windows_::HidConnection;
using hid::platform::windows_::listHidInterfaces;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t ReportLength = 65; // id byte + 64 payload bytes

// Wine's bus driver hears of a new hidraw node through udev, some time after the kernel made it.
constexpr auto ListingWait = 30s;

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

bool plugAndPlayServiceRuns()
{
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? ::OpenServiceW(manager, L"PlugPlay", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    const bool runs =
        service && ::QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    if (service)
        ::CloseServiceHandle(service);
    if (manager)
        ::CloseServiceHandle(manager);
    return runs;
}

class WindowsBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = windows_test::DeviceHost::fromEnvironment();
        if (!host)
            FAIL() << "PICBOOT_DEVICE_HOST is not set: these tests run under scripts/test-windows";
    }

    // One device leaves at a time, and its removal is over before anything else
    // is plugged or unplugged. Wine's bus was seen to put off the removal of the
    // second of two devices that left together until the next plug, and then to
    // lose the device just plugged (its reports never reached the system).
    void TearDown() override
    {
        for (const std::string &key : plugged) {
            host->unplug(key);
            waitUntilUnlisted(conformance::testDevice(key));
        }
    }

    void plug(const std::string &key)
    {
        waitUntilUnlisted(conformance::testDevice(key));
        host->plug(key);
        plugged.push_back(key);
    }

    void unplug(const std::string &key)
    {
        host->unplug(key);
        plugged.erase(std::find(plugged.begin(), plugged.end(), key));
    }

    // The system drops a device a while after it left; until then its path
    // (the same as the next plug's) still opens, on the old device.
    static void waitUntilUnlisted(const TestDevice &device)
    {
        char identifiers[24];
        std::snprintf(identifiers, sizeof identifiers, "vid_%04x&pid_%04x", device.vendorId,
                      device.productId);
        const auto deadline = std::chrono::steady_clock::now() + ListingWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> paths = listHidInterfaces();
            if (std::none_of(paths.begin(), paths.end(), [&](const std::string &path) {
                    return path.find(identifiers) != std::string::npos;
                }))
                return;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << device.key << " was still listed " << ListingWait.count() << " s after it left";
    }

    // Plugs the device and opens its interface once the system lists it.
    std::unique_ptr<Connection> plugAndOpen(const TestDevice &device)
    {
        plug(device.key);
        const auto deadline = std::chrono::steady_clock::now() + ListingWait;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string &candidate : listHidInterfaces()) {
                hid::platform::OpenResult opened = HidConnection::open(candidate);
                const auto attributes = opened.connection ? opened.connection->attributes() : std::nullopt;
                if (attributes && attributes->vendorId == device.vendorId &&
                    attributes->productId == device.productId) {
                    path = candidate;
                    return std::move(opened.connection);
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        std::string listed;
        for (const std::string &candidate : listHidInterfaces())
            listed += "\n  " + candidate + ": " + HidConnection::open(candidate).error;
        ADD_FAILURE() << device.key << " was not listed within " << ListingWait.count()
                      << " s; listed:" << listed;
        return nullptr;
    }

    std::optional<windows_test::DeviceHost> host;
    std::vector<std::string> plugged;
    std::string path;
};

// Not the keyboard: Windows keeps keyboards to itself (an open for reading and
// writing is refused), and under Wine no device was listed any more for the rest
// of the run once a uhid keyboard had left.
TEST_F(WindowsBackend, ListsEachDeviceWithIdentifiersStringsAndReportLengths)
{
    for (const char *key : {"bootloader", "numbered"}) {
        SCOPED_TRACE(key);
        const TestDevice &device = conformance::testDevice(key);
        const std::unique_ptr<Connection> connection = plugAndOpen(device);
        ASSERT_TRUE(connection);
        const std::vector<std::string> paths = listHidInterfaces();
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
        EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;
        EXPECT_EQ(connection->productString(), device.name);
        EXPECT_EQ(connection->serialNumberString(), device.serial);
        const auto lengths = connection->reportLengths();
        ASSERT_TRUE(lengths);
        EXPECT_EQ(lengths->input, device.inputLength);
        EXPECT_EQ(lengths->output, device.outputLength);
    }
}

class ReportsInWindowsForm : public WindowsBackend, public ::testing::WithParamInterface<const char *> {
protected:
    const TestDevice &device() const { return conformance::testDevice(GetParam()); }
};

TEST_P(ReportsInWindowsForm, WriteReachesTheDeviceAsIdAndPayload)
{
    const std::unique_ptr<Connection> connection = plugAndOpen(device());
    ASSERT_TRUE(connection);
    const Bytes report = withId(device().reportId, payload());

    const hid::platform::WriteResult result = connection->write(report);

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.written, ReportLength);
    EXPECT_EQ(host->waitForOutput(device().key), std::optional<Bytes>(report));
}

TEST_P(ReportsInWindowsForm, InputReportArrivesWithItsId)
{
    const std::unique_ptr<Connection> connection = plugAndOpen(device());
    ASSERT_TRUE(connection);
    const std::uint8_t id = device().reportId;
    host->sendInput(device().key, id ? withId(id, payload()) : payload());

    Bytes buffer(ReportLength);
    const ReadResult result = connection->read(buffer, 10s);

    ASSERT_EQ(result.status, ReadResult::Status::Report) << result.error;
    ASSERT_EQ(result.length, ReportLength);
    EXPECT_EQ(buffer, withId(id, payload()));
}

INSTANTIATE_TEST_SUITE_P(Devices, ReportsInWindowsForm, ::testing::Values("bootloader", "numbered"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(WindowsBackend, ReadEndsOnTimeoutAndOnInterrupt)
{
    const std::unique_ptr<Connection> connection = plugAndOpen(conformance::testDevice("bootloader"));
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

    // A cancelled read gives up nothing: the next report is still delivered whole.
    host->sendInput("bootloader", payload());
    const ReadResult after = connection->read(buffer, 10s);
    ASSERT_EQ(after.status, ReadResult::Status::Report) << after.error;
    EXPECT_EQ(buffer, withId(0, payload()));
}

TEST_F(WindowsBackend, UnplugEndsABlockedReadWithGoneAndFailsWrites)
{
    const std::unique_ptr<Connection> connection = plugAndOpen(conformance::testDevice("bootloader"));
    ASSERT_TRUE(connection);
    Bytes buffer(ReportLength);
    auto blocked = std::async(std::launch::async, [&] { return connection->read(buffer, 60s); });
    ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);

    unplug("bootloader");

    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    const ReadResult ended = blocked.get();
    EXPECT_EQ(ended.status, ReadResult::Status::Gone) << ended.error;
    EXPECT_EQ(connection->read(buffer, 10s).status, ReadResult::Status::Gone);
    const hid::platform::WriteResult write = connection->write(withId(0, payload()));
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.error.rfind("write " + path + ": ", 0), 0u) << write.error;
}

TEST_F(WindowsBackend, OpenFailureNamesThePathAndTheSystemsReason)
{
    const std::string missing = "\\\\?\\hid#vid_0000&pid_0000#none";

    const hid::platform::OpenResult opened = HidConnection::open(missing);

    EXPECT_FALSE(opened.connection);
    const std::string prefix = "open " + missing + ": ";
    ASSERT_GT(opened.error.size(), prefix.size()) << opened.error;
    EXPECT_EQ(opened.error.substr(0, prefix.size()), prefix);
    // The system's text ends with ".\r\n"; the message ends with the reason itself.
    EXPECT_EQ(opened.error.find_first_of("\r\n"), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.back(), '.') << opened.error;
}

TEST_F(WindowsBackend, ChangeListenerHearsAPlugOnceTheInterfaceIsListedAndAnUnplug)
{
    std::mutex mutex;
    std::condition_variable changed;
    int notifications = 0;
    std::size_t listedAtLastNotification = 0;
    hid::platform::windows_::DeviceChangeListener listener([&] {
        const std::size_t listed = listHidInterfaces().size();
        std::lock_guard lock(mutex);
        ++notifications;
        listedAtLastNotification = listed;
        changed.notify_all();
    });
    ASSERT_EQ(listener.error(), "");
    // Windows always runs it. Wine in the emulated machine has been seen to give
    // up starting it (time-out), and then no notification can come.
    if (!plugAndPlayServiceRuns())
        GTEST_SKIP() << "the Plug and Play service, which sends device notifications, is not running";
    const std::size_t before = listHidInterfaces().size();

    plug("bootloader");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, ListingWait, [&] { return listedAtLastNotification == before + 1; }))
            << notifications << " notifications";
        notifications = 0;
    }
    unplug("bootloader");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, ListingWait,
                                 [&] { return notifications > 0 && listedAtLastNotification == before; }))
        << notifications << " notifications, " << listedAtLastNotification << " listed";
}

} // namespace
