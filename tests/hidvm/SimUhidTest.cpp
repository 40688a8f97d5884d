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

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs the simulated bootloader as a child process and collects what it answers. A test calls
// start() for the node, looks up its number in a fresh device list, connects, calls listen(), and
// then pairs each request with one replied().
class SimUhid : public ::testing::Test {
protected:
    void SetUp() override
    {
        HIDVM_REQUIRE_UHID();
    }
    void TearDown() override
    {
        // Still running here means that the test ended early or did not reset the device; after a
        // reset the server exits by itself. A skipped test never started it.
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
    }

    // Starts the server and returns the hidraw node it announces.
    std::string start(const QStringList &arguments)
    {
        server.start(PICBOOT_SIM_UHID, arguments);
        if (!server.waitForStarted(5000))
            return {};
        QByteArray line;
        // Output may arrive in pieces, so the line is collected until its newline. If the server
        // ends or stays silent for ten seconds, the loop stops and the prefix check decides:
        // "hidraw: /dev/hidraw3" gives "/dev/hidraw3", other text gives an empty string.
        while (!line.endsWith('\n') && server.waitForReadyRead(10000))
            line += server.readLine();
        return line.startsWith("hidraw: ") ? line.mid(8).trimmed().toStdString() : std::string{};
    }

    // The device number of `node` in `devices`, 0 when it is not listed.
    static std::uint16_t numberOf(const hid::THidDevices &devices, const std::string &node)
    {
        // Device numbers start at 1, which leaves 0 free to mean "not listed".
        for (std::uint16_t n = 1; n <= devices.GetNumberOfHidDevices(); ++n)
            if (devices.GetDevicePath(n) == node)
                return n;
        return 0;
    }

    // The engine decodes every report the device hands over; the frames are kept.
    void listen(hid::THidDevice &device, loader::BTLoader &engine)
    {
        device.OnHidData = [this, &engine](QObject *, std::uint8_t, hid::THidData data) {
            if (loader::Reply reply = engine.HidData(data); !reply.frame.empty())
                frames.push_back(std::move(reply.frame));
        };
    }
    // The next frame (body and checksum), once it came.
    bool replied()
    {
        // `taken` counts the frames already consumed, so a reply that came before this call still
        // counts. The predicate raises it once, when it first holds: with one frame stored and
        // none taken the call returns at once, and the next call waits for a second frame.
        const std::size_t before = taken;
        return QTest::qWaitFor([&] { return frames.size() > before && (++taken, true); }, 10000);
    }

    QProcess server;
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t taken = 0;
    hid::UsbErrorPresenter recordingPresenter()
    {
        return [this](const std::string &, const std::string &m) { usbErrors.push_back(m); };
    }
    std::vector<std::string> usbErrors;
};

TEST_F(SimUhid, BootInfoRoundTripThroughTheKernel)
{
    const std::string node = start({"--bits", "16"});
    ASSERT_FALSE(node.empty()) << server.readAllStandardError().toStdString();

    hid::THidDevices devices(hid::platform::makeLinuxBackend());
    devices.CheckHidDevices();
    const std::uint16_t number = numberOf(devices, node);
    ASSERT_NE(number, 0) << node << " is not listed";
    EXPECT_EQ(devices.GetVendorID(number), 0x04D8);
    EXPECT_EQ(devices.GetProductID(number), 0x003C);

    hid::THidDevice device;
    device.ErrorPresenter = recordingPresenter();
    device.SetHidDevices(&devices);
    device.Connect(number);
    loader::BTLoader engine(device);
    // Listening has to start before the query goes out, or the reply would reach no handler.
    listen(device, engine);
    engine.QueryDevice();
    ASSERT_TRUE(replied());

    const auto &rx = frames.back();
    // The kept frame still ends in its two checksum bytes.
    EXPECT_EQ(rx.size(), loader::BOOT_INFO_LONG_LENGTH + 2);
    EXPECT_EQ(rx[0], loader::READ_BOOT_INFO);
    EXPECT_EQ(rx[1], 1);
    EXPECT_EQ(rx[2], 2);
    EXPECT_EQ(loader::ReadBuf(rx.data(), 7, 4), 0x3000u) << "flash start";
    EXPECT_TRUE(usbErrors.empty());

    engine.Reset(); // the device leaves the bus and the server ends
    EXPECT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitCode(), 0);
}

// The first and the last bytes of the PIC32-like window, each behind a type 04 record.
TEST_F(SimUhid, FlashOutHoldsTheProgrammedWindowOnceTheDeviceLeaves)
{
    QTemporaryDir folder;
    const QString hexFile = folder.filePath("firmware.hex");
    const QString flashFile = folder.filePath("flash.bin");
    QFile hex(hexFile);
    ASSERT_TRUE(hex.open(QIODevice::WriteOnly));
    // The upper address 0x1D00 puts the first eight bytes at 0x1D005000; 0x1D07 puts the last four
    // at 0x1D07FFFC, which is 0x7AFFC bytes further on.
    hex.write(":020000041D00DD\n:08500000010203040506070884\n"
              ":020000041D07D6\n:04FFFC00A1A2A3A477\n:00000001FF\n");
    hex.close();
    loader::SharedRecords loaded;
    ASSERT_TRUE(loader::Load_Program(hexFile.toStdString(), loaded));

    const std::string node = start({"--bits", "32", "--flash-out", flashFile});
    ASSERT_FALSE(node.empty()) << server.readAllStandardError().toStdString();
    hid::THidDevices devices(hid::platform::makeLinuxBackend());
    devices.CheckHidDevices();
    const std::uint16_t number = numberOf(devices, node);
    ASSERT_NE(number, 0) << node << " is not listed";
    hid::THidDevice device;
    device.ErrorPresenter = recordingPresenter();
    device.SetHidDevices(&devices);
    device.Connect(number);
    loader::BTLoader engine(device);
    listen(device, engine);
    // Has to match the server's --bits 32; a new engine starts at 16.
    engine.DataBits = 32;
    engine.EraseDevice();
    ASSERT_TRUE(replied());
    // Each frame is answered before the next one goes out, and frame.next is the first record not
    // yet sent. The loop also ends on a refused record; the comparison of the flash contents would
    // then show the gap.
    for (loader::ProgramFrame frame = engine.Prog(loaded->HEX_DATA, 0); frame.sent;
         frame = engine.Prog(loaded->HEX_DATA, frame.next))
        ASSERT_TRUE(replied());
    engine.Reset();
    // The flash file is read after the server has ended, so its contents are final.
    ASSERT_TRUE(server.waitForFinished(10000));
    ASSERT_EQ(server.exitCode(), 0) << server.readAllStandardError().toStdString();

    // Bytes that no record covers are expected to read as erased flash, 0xFF.
    QByteArray expected(0x7B000, '\xFF');
    expected.replace(0, 8, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08"));
    expected.replace(0x7AFFC, 4, QByteArray("\xA1\xA2\xA3\xA4"));
    QFile flash(flashFile);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    const QByteArray written = flash.readAll();
    // The three-iterator mismatch below walks `expected` for the length of `written`, so the sizes
    // must agree first.
    ASSERT_EQ(written.size(), expected.size());
    const auto differ = std::mismatch(written.begin(), written.end(), expected.begin());
    EXPECT_EQ(differ.first, written.end())
        << "first difference at window offset 0x" << std::hex << differ.first - written.begin();
    EXPECT_TRUE(usbErrors.empty());
}

} // namespace
#endif
