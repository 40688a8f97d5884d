// The Windows backend's Win32 part against devices of a real kernel: built with
// mingw-w64 and run under Wine inside the HID virtual machine, where the shared
// table's uhid devices reach Wine through hidraw (scripts/test-windows). The
// cases are those the Linux backend passes there (tests/hidvm).

#include "conformance/BackendCases.h"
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
using conformance::Bytes;
using conformance::payload;
using conformance::ReportLength;
using conformance::TestDevice;
using conformance::withId;
using hid::platform::Connection;
using hid::platform::ReadResult;
using hid::platform::windows_::HidConnection;
using hid::platform::windows_::listHidInterfaces;
// Wine's bus driver hears of a new hidraw node through udev, some time after the kernel made it.
constexpr auto ListingWait = 30s;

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
    std::unique_ptr<Connection> plugAndOpen(const std::string &key)
    {
        return plugAndOpen(conformance::testDevice(key));
    }
    void sendInput(const std::string &key, const Bytes &report) { host->sendInput(key, report); }
    std::optional<Bytes> waitForOutput(const std::string &key) { return host->waitForOutput(key); }
    static std::vector<std::string> listed() { return listHidInterfaces(); }
    // Not the keyboard: Windows keeps keyboards to itself (an open for reading and
    // writing is refused), and under Wine no device was listed any more for the rest
    // of the run once a uhid keyboard had left.
public:
    static constexpr const char *Name = "hid_dll";

protected:
    static std::vector<std::string> listedKeys() { return {"bootloader", "numbered"}; }
    static void expectSystemPath(const std::string &path) { EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path; }
    // The system's wording of the reason varies; that it follows the path is shared.
    static void expectGoneReason(const std::string &) {}

    std::optional<windows_test::DeviceHost> host;
    std::vector<std::string> plugged;
    std::string path;
};

} // namespace

namespace conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, BackendCases, ::WindowsBackend, BackendName);
} // namespace conformance

namespace {

// Overlapped reads are cancelled: the cancelled read must give up nothing, and
// the next report is still delivered whole.
TEST_F(WindowsBackend, ACancelledReadGivesUpNothing)
{
    const std::unique_ptr<Connection> connection = plugAndOpen("bootloader");
    ASSERT_TRUE(connection);
    Bytes buffer(ReportLength);
    auto blocked = std::async(std::launch::async, [&] { return connection->read(buffer, 60s); });
    ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
    connection->interrupt();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(blocked.get().status, ReadResult::Status::Interrupted);

    host->sendInput("bootloader", payload());
    const ReadResult after = connection->read(buffer, 10s);
    ASSERT_EQ(after.status, ReadResult::Status::Report) << after.error;
    EXPECT_EQ(buffer, withId(0, payload()));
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
