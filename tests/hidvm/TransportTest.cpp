// The whole HID transport (device list, connection, reader thread) on the Linux
// backend against devices the kernel made through /dev/uhid.

#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "hid/UsbError.h"
#include "hid/platform/HidPlatform.h"
#include "hid/platform/linux/LinuxBackend.h"
#include "hidvm/Devices.h"
#include "sim/uhid/UhidDevice.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using sim::uhid::UhidDevice;

// Runs the Qt event loop until the condition holds, for ten seconds at most, so callbacks queued
// for this thread can arrive meanwhile.
bool eventually(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 10000);
}

// Fails as soon as the condition stops holding within the period.
bool holdsFor(const std::function<bool()> &condition, int periodMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
    // The condition is sampled about every 5 ms, with events processed in between; a change that
    // reverts between two samples goes unnoticed, which is why the tests pass counters that do not
    // go back.
    while (condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return true;
        QTest::qWait(5);
    }
    return false;
}

// Holds one device list and one connection, and counts what their callbacks report. The handlers
// are set before a test enumerates or connects, so early events are counted too.
class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The macro returns from SetUp when it skips or fails, so both pointers may still be null
        // in TearDown, where reset() accepts that.
        HIDVM_REQUIRE_UHID();
        devices = std::make_unique<hid::THidDevices>(hid::platform::makeLinuxBackend());
        devices->OnDeviceChange = [this](QObject *) { ++deviceChanges; };
        device = std::make_unique<hid::THidDevice>();
        device->ErrorPresenter = [this](const std::string &, const std::string &m) { usbErrors.push_back(m); };
        device->OnDisconnect = [this](QObject *) { ++disconnects; };
    }
    void TearDown() override
    {
        // The connection holds a raw pointer to the list and goes first. Both go here rather than
        // with the fixture's members, because their callbacks write to counters and a vector that
        // would be destroyed before them.
        device.reset();
        devices.reset();
    }

    // Enumerates and connects to the bootloader the board presents.
    void connectTo(UhidDevice &board)
    {
        // A failed ASSERT leaves this helper but not the calling test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(board.waitForNode().empty());
        // Enumerating before the node exists would give a list without the board.
        devices->CheckHidDevices();
        const auto number = bootloaderNumber();
        ASSERT_TRUE(number);
        device->SetHidDevices(devices.get());
        device->Connect(*number);
        ASSERT_TRUE(device->Connected());
    }

    // Number of the bootloader in the current list, if listed.
    std::optional<std::uint16_t> bootloaderNumber()
    {
        for (std::uint16_t n = 1; n <= devices->GetNumberOfHidDevices(); ++n)
            if (devices->GetVendorID(n) == 0x04D8 && devices->GetProductID(n) == 0x003C)
                return n;
        return std::nullopt;
    }

    std::unique_ptr<hid::THidDevices> devices;
    std::unique_ptr<hid::THidDevice> device;
    int deviceChanges = 0;
    int disconnects = 0;
    std::vector<std::string> usbErrors;
};

TEST_F(Transport, PluggingRaisesOneDeviceChangeAndListsTheBootloader)
{
    // Takes the list without the board first, so that the plug is a change against a known state.
    devices->CheckHidDevices();
    UhidDevice board(hidvm::bootloaderDevice());
    ASSERT_FALSE(board.waitForNode().empty());
    ASSERT_TRUE(eventually([&] { return deviceChanges > 0; }));
    // Later events of the same plug must not count again.
    EXPECT_TRUE(holdsFor([&] { return deviceChanges == 1; }, 500));
    // Repeats the condition so that a failure prints the actual count.
    EXPECT_EQ(deviceChanges, 1);
    const auto number = bootloaderNumber();
    ASSERT_TRUE(number);
    EXPECT_EQ(devices->GetProductString(*number), "PIC Bootloader");
    EXPECT_EQ(devices->GetSerialNumberString(*number), "BL0001");
}

TEST_F(Transport, ReportsTravelBothWaysInTheirWindowsForm)
{
    UhidDevice board(hidvm::bootloaderDevice());
    ASSERT_NO_FATAL_FAILURE(connectTo(board));
    // 64 data bytes and the report id in front.
    EXPECT_EQ(device->Capabilities.InputReportByteLength, 65);
    EXPECT_EQ(device->Capabilities.OutputReportByteLength, 65);

    hid::THidData out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(device->SendData(0, out));
    const auto written = board.waitForOutput();
    ASSERT_TRUE(written);
    // The device gets id 0 and the first 64 bytes of the array, 65 bytes in all.
    std::vector<std::uint8_t> expected{0};
    expected.insert(expected.end(), out.begin(), out.begin() + 64);
    EXPECT_EQ(*written, expected);

    struct Delivery {
        std::uint8_t id;
        hid::THidData data;
        bool onUiThread;
    };
    std::vector<Delivery> deliveries;
    device->OnHidData = [&](QObject *, std::uint8_t id, hid::THidData data) {
        deliveries.push_back({id, data, QThread::currentThread() == QCoreApplication::instance()->thread()});
    };
    std::vector<std::uint8_t> in(64);
    // The three reports go out back to back, told apart by their first byte, so a lost or
    // reordered one is visible.
    for (int r = 0; r < 3; ++r) {
        in[0] = static_cast<std::uint8_t>(r);
        board.sendInput(in);
    }
    ASSERT_TRUE(eventually([&] { return deliveries.size() == 3; }));
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(deliveries[r].id, 0);
        EXPECT_EQ(deliveries[r].data[0], r) << "in arrival order";
        // The 64 data bytes fill indices 0 to 63; the byte after them must stay zero.
        EXPECT_EQ(deliveries[r].data[64], 0);
        EXPECT_TRUE(deliveries[r].onUiThread);
    }
}

TEST_F(Transport, UnplugWhileConnectedDisconnectsAtTheNextNotification)
{
    auto board = std::make_unique<UhidDevice>(hidvm::bootloaderDevice());
    ASSERT_NO_FATAL_FAILURE(connectTo(*board));

    board->unplug();
    ASSERT_TRUE(eventually([&] { return disconnects == 1; }));
    EXPECT_FALSE(device->Connected());
    // The test does not enumerate again, so the list must have dropped the device by itself.
    EXPECT_FALSE(bootloaderNumber());
    // The unplug alone raises no USB error; the write after it raises exactly one.
    EXPECT_TRUE(usbErrors.empty());
    hid::THidData data{};
    EXPECT_FALSE(device->SendData(0, data));
    ASSERT_EQ(usbErrors.size(), 1u);
    EXPECT_EQ(usbErrors[0], "The USB device is not connected.");
}

} // namespace
