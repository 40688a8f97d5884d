/*
 * Runs simulated devices on the virtual bus and checks what a host sees of their replies, restarts
 * and departures. SimulatedBusTest goes through the transport, where reports come in by a callback
 * and the tests poll for the outcome. RawConnectionTest opens the bus connection itself, so that a
 * blocking read shows whether a reply or the departure came first. In both, a device must be
 * plugged before connect() or open(), which take the first one listed.
 */
#include "sim/SimulatedBus.h"
#include "hid/HidTestSupport.h"
#include "loader/LoaderInit.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"

#include <gtest/gtest.h>

namespace {

using hid::test::eventually;
using namespace std::chrono_literals;

class SimulatedBusTest : public hid::test::VirtualBusTest {
protected:
    // Connects the transport to the device listed first.
    void connect()
    {
        list.CheckHidDevices();
        attach(*hidDevice);
        hidDevice->Connect(1);
        hidDevice->OnHidData = [this](QObject *, std::uint8_t, hid::THidData data) {
            received.push_back(data);
        };
    }

    // Pads the payload with zeros to a full report. It must fit in THidData, since std::copy
    // checks no bounds.
    void send(const std::vector<std::uint8_t> &payload)
    {
        hid::THidData data{};
        std::copy(payload.begin(), payload.end(), data.begin());
        ASSERT_TRUE(hidDevice->SendData(0, data));
    }

    sim::SimulatedBus simulated{bus};
    std::vector<hid::THidData> received;
};

TEST_F(SimulatedBusTest, ApplicationComesBackAsTheBootloaderAfterLoaderInit)
{
    sim::ApplicationOptions options;
    options.restartDelay = 50ms;
    simulated.plugApplication(sim::applicationInfo(), std::make_shared<sim::ApplicationDevice>(options),
                              sim::bootloaderInfo(),
                              std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader()));
    connect();
    send({0xA5, 0x11, 0x22}); // not the sequence: ignored
    // The device stays for restartDelay after a valid sequence, so one immediate look would prove
    // nothing; the condition has to hold over a span.
    EXPECT_TRUE(hid::test::holdsFor(
        [&] {
            const auto present = bus->devices();
            return present.size() == 1 && present[0]->info().productId == sim::applicationInfo().productId;
        },
        100));
    ASSERT_EQ(bus->devices().size(), 1u);
    EXPECT_EQ(bus->devices()[0]->info().productId, sim::applicationInfo().productId);

    const loader::TReportData init = loader::StrToArray(loader::DEFAULT_INITLOADER);
    send({init.begin(), init.begin() + 64});
    // The bus may be empty during the restart, so the size is tested before present[0] is touched.
    ASSERT_TRUE(eventually([&] {
        const auto present = bus->devices();
        return present.size() == 1 && present[0]->info().productId == 0x003C;
    }));
    EXPECT_EQ(bus->devices()[0]->info().serial, sim::applicationInfo().serial);

    // The bootloader is a different device on the bus, so the list is refreshed and the callback
    // set again before sending.
    connect();
    send({0x02}); // the bootloader answers an 8-bit query
    EXPECT_TRUE(eventually([&] { return !received.empty(); }));
}

// A raw connection keeps what the device sent even after it left, so the order of
// replies and departure shows exactly.
class RawConnectionTest : public SimulatedBusTest {
protected:
    void open()
    {
        connection = bus->open(bus->devices().at(0)->path()).connection;
        ASSERT_TRUE(connection);
    }
    void write(std::vector<std::uint8_t> payload)
    {
        // The result is 65 bytes: the report id, then 64 payload bytes, zero-filled or cut to fit.
        payload.resize(64);
        payload.insert(payload.begin(), 0); // report id
        ASSERT_TRUE(connection->write(payload).ok);
    }
    hid::platform::ReadResult::Status read(std::vector<std::uint8_t> &report)
    {
        // Room for the report id and 64 bytes; afterwards the buffer shrinks to what was really
        // read.
        report.assign(65, 0);
        const auto result = connection->read(report, 2000ms);
        report.resize(result.length);
        return result.status;
    }

    std::unique_ptr<hid::platform::Connection> connection;
};

TEST_F(RawConnectionTest, TimedRepliesArriveInOrderAndTheDeviceLeavesAfterThem)
{
    sim::EightBitOptions options = sim::pic18Bootloader();
    options.timing.enabled = true;
    simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::EightBitBootloader>(options));
    open();
    // Reads 32 bytes each from 0x1000, 0x1020, 0x1040 and 0x1060; the low address byte tells the
    // replies apart.
    for (std::uint8_t block = 0; block < 4; ++block)
        write({0x07, static_cast<std::uint8_t>(block * 32), 0x10, 0, 0, 32});
    write({0x08}); // reset: the device leaves once its replies are out

    std::vector<std::uint8_t> report;
    for (std::uint8_t block = 0; block < 4; ++block) {
        ASSERT_EQ(read(report), hid::platform::ReadResult::Status::Report) << "reply " << int(block);
        // Index 0 is the report id and 1 the command, so index 2 holds the echoed low address
        // byte: 0, 32, 64, 96.
        EXPECT_EQ(report.at(2), block * 32) << "reply " << int(block);
    }
    EXPECT_EQ(read(report), hid::platform::ReadResult::Status::Gone);
}

TEST_F(RawConnectionTest, LeavingAfterNReportsUnplugsTheDeviceAtOnce)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.faults.leaveBusAfterReports = 2;
    simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(options));
    open();
    write({0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04});
    EXPECT_EQ(bus->devices().size(), 1u);
    write({0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04});
    // Checked without waiting: the device must be gone by the time the second write returns. That
    // request gets no reply, so the reads below find one report and then Gone.
    EXPECT_TRUE(bus->devices().empty());

    std::vector<std::uint8_t> report;
    EXPECT_EQ(read(report), hid::platform::ReadResult::Status::Report) << "the first request was answered";
    EXPECT_EQ(read(report), hid::platform::ReadResult::Status::Gone);
}

} // namespace
