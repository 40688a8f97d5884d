// The simulated bootloader served through /dev/uhid (picboot-sim-uhid), reached
// through the Linux backend and the whole transport by the engine.
#ifdef PICBOOT_SIM_UHID
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "hid/UsbError.h"
#include "hid/platform/HidPlatform.h"
#include "hid/platform/linux/LinuxBackend.h"
#include "hidvm/Devices.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/FirmwareImage.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class SimUhid : public ::testing::Test {
protected:
    void SetUp() override
    {
        HIDVM_REQUIRE_UHID();
        hid::platform::setBackend(hid::platform::makeLinuxBackend());
        hid::setUsbErrorPresenter(
            [this](const std::string &, const std::string &m) { usbErrors.push_back(m); });
        loader::Frames().reset();
    }
    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
        hid::setUsbErrorPresenter({});
        hid::platform::setBackend(nullptr);
        loader::Frames().reset();
    }

    // Starts the server and returns the hidraw node it announces.
    std::string start(const QStringList &arguments)
    {
        server.start(PICBOOT_SIM_UHID, arguments);
        if (!server.waitForStarted(5000))
            return {};
        QByteArray line;
        while (!line.endsWith('\n') && server.waitForReadyRead(10000))
            line += server.readLine();
        return line.startsWith("hidraw: ") ? line.mid(8).trimmed().toStdString() : std::string{};
    }

    QProcess server;
    std::vector<std::string> usbErrors;
};

TEST_F(SimUhid, BootInfoRoundTripThroughTheKernel)
{
    const std::string node = start({"--bits", "16"});
    ASSERT_FALSE(node.empty()) << server.readAllStandardError().toStdString();

    hid::THidDevices devices;
    devices.CheckHidDevices();
    std::uint16_t number = 0;
    for (std::uint16_t n = 1; n <= devices.GetNumberOfHidDevices(); ++n)
        if (devices.GetDevicePath(n) == node)
            number = n;
    ASSERT_NE(number, 0) << node << " is not listed";
    EXPECT_EQ(devices.GetVendorID(number), 0x04D8);
    EXPECT_EQ(devices.GetProductID(number), 0x003C);

    hid::THidDevice device;
    device.SetHidDevices(&devices);
    device.Connect(number);
    loader::BTLoader engine(device);
    engine.QueryDevice();
    ASSERT_TRUE(QTest::qWaitFor([] { return loader::Frames().RXFRAMEVALID; }, 10000));

    const auto &rx = loader::Frames().RXDATA;
    EXPECT_EQ(loader::Frames().RXDATALEN, static_cast<std::int32_t>(loader::BOOT_INFO_LONG_LENGTH) + 2);
    EXPECT_EQ(rx[0], loader::READ_BOOT_INFO);
    EXPECT_EQ(rx[1], 1);
    EXPECT_EQ(rx[2], 2);
    EXPECT_EQ(loader::ReadBuf(rx.data(), 7, 4), 0x3000u) << "flash start";
    EXPECT_TRUE(usbErrors.empty());

    engine.Reset(); // the device leaves the bus and the server ends
    EXPECT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitCode(), 0);
}

} // namespace
#endif
