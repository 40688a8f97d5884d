// The virtual bus as a backend: listing, opening, writing, reading and change
// notifications, as the transport and the simulators rely on them.
#include "HidTestSupport.h"

#include <QThread>

#include <atomic>

namespace hid::test {
namespace {

using platform::ReadResult;
using platform::WriteFault;
using Status = ReadResult::Status;

// Works on the bus directly, with no list or THidDevice in between. Each test gets a fresh bus, so
// its first device is virtual/1.
class VirtualHidBusTest : public ::testing::Test {
protected:
    // A failed open is recorded with its error but does not stop the test, and the result is then
    // null; a test that needs to stop there asserts on it itself.
    std::unique_ptr<platform::Connection> open(const VirtualHidDevice &device)
    {
        auto opened = bus.open(device.path());
        EXPECT_TRUE(opened.connection) << opened.error;
        return std::move(opened.connection);
    }

    // The buffer is reset to 65 zeros before each read, so nothing from an earlier report can pass
    // for new data. The default timeout only bounds a read that should end sooner; a timeout of 0
    // asks for what is already queued.
    static ReadResult read(platform::Connection &connection, std::vector<std::uint8_t> &buffer,
                           int timeoutMs = 2000)
    {
        buffer.assign(65, 0);
        return connection.read(buffer, std::chrono::milliseconds(timeoutMs));
    }

    VirtualHidBus bus;
};

TEST_F(VirtualHidBusTest, ListsDevicesInPlugOrderAndNeverReusesAPath)
{
    auto first = bus.plug({});
    auto second = bus.plug({});
    EXPECT_EQ(bus.enumerate(), (std::vector<std::string>{"virtual/1", "virtual/2"}));

    bus.unplug(*first);
    // Only one device is left at this point, but the new one becomes virtual/3: paths count the
    // devices ever plugged, not those present.
    auto third = bus.plug({});
    EXPECT_EQ(bus.enumerate(), (std::vector<std::string>{"virtual/2", "virtual/3"}));
    EXPECT_FALSE(first->plugged());
    EXPECT_TRUE(third->plugged());
}

TEST_F(VirtualHidBusTest, AnOpenedDeviceAnswersWithWhatItWasPluggedWith)
{
    auto device = bus.plug({.vendorId = 0x1234,
                            .productId = 0x5678,
                            .product = "Widget",
                            .serial = std::nullopt,
                            .inputLength = 9,
                            .outputLength = 33});
    auto connection = open(*device);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->attributes()->vendorId, 0x1234);
    EXPECT_EQ(connection->attributes()->productId, 0x5678);
    EXPECT_EQ(connection->productString(), "Widget");
    // The connection keeps an unreadable string apart from an empty one; turning it into "" is
    // left to the list above it.
    EXPECT_EQ(connection->serialNumberString(), std::nullopt);
    EXPECT_EQ(connection->reportLengths()->input, 9u);
    EXPECT_EQ(connection->reportLengths()->output, 33u);
}

TEST_F(VirtualHidBusTest, OpenFailsForUnknownPathsRefusedDevicesAndBeyondTheLimit)
{
    EXPECT_EQ(bus.open("virtual/9").error, "open virtual/9: No such file or directory");

    auto refused = bus.plug({});
    refused->setOpenRefused(true);
    EXPECT_FALSE(bus.open(refused->path()).connection);
    // The refusal is looked up at each opening, so lifting it lets the same device open again.
    refused->setOpenRefused(false);
    EXPECT_TRUE(bus.open(refused->path()).connection);

    auto limited = bus.plug({});
    limited->setOpenLimit(1);
    // Holding the result keeps the first connection open, so the count below is 1 and shows that
    // the refused attempt added none.
    auto kept = bus.open(limited->path());
    EXPECT_TRUE(kept.connection);
    EXPECT_FALSE(bus.open(limited->path()).connection);
    EXPECT_EQ(limited->openConnections(), 1u);
}

struct WriteCase {
    const char *name;
    WriteFault fault;
    bool ok;
    std::size_t written;
    // Whether the handler gets the report. A faulty write never reaches it, not even one that
    // reports success.
    bool handlerSeesIt;
};

class VirtualWriteTest : public VirtualHidBusTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(VirtualWriteTest, WriteFaultsShapeTheResult)
{
    auto recorder = std::make_shared<RecordingHandler>();
    auto device = bus.plug({}, recorder);
    device->setWriteFault(GetParam().fault);
    auto connection = open(*device);
    const auto report = numberedReport(0, 65);

    const auto result = connection->write(report);

    EXPECT_EQ(result.ok, GetParam().ok) << result.error;
    EXPECT_EQ(result.written, GetParam().written);
    EXPECT_EQ(recorder->reports().size(), GetParam().handlerSeesIt ? 1u : 0u);
}

// The short fault returns ok with 64 of 65 bytes, so a caller cannot rely on ok alone and has to
// compare written with the report's length.
INSTANTIATE_TEST_SUITE_P(Faults, VirtualWriteTest,
                         ::testing::Values(WriteCase{"none", WriteFault::None, true, 65, true},
                                           WriteCase{"fail", WriteFault::Fail, false, 0, false},
                                           WriteCase{"short", WriteFault::Short, true, 64, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VirtualHidBusTest, WritesThatCannotBeTakenFail)
{
    auto device = bus.plug({.outputLength = 9});
    auto connection = open(*device);
    // The limit includes the report id byte: 10 bytes are refused for a length of 9, and exactly 9
    // are taken.
    EXPECT_FALSE(connection->write(numberedReport(0, 10)).ok); // longer than the output report
    EXPECT_TRUE(connection->write(numberedReport(0, 9)).ok);

    bus.unplug(*device);
    // The connection object outlives the unplug and stays usable; its writes fail with an error.
    const auto gone = connection->write(numberedReport(0, 9));
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.error, "write virtual/1: No such device");
}

TEST_F(VirtualHidBusTest, EveryOpenConnectionReceivesEachInputReportInOrder)
{
    auto device = bus.plug({});
    auto first = open(*device);
    auto second = open(*device);
    ASSERT_TRUE(device->sendInputReport(bytes({0, 1})));
    ASSERT_TRUE(device->sendInputReport(bytes({0, 2})));

    std::vector<std::uint8_t> buffer;
    // The first connection is read to its end before the second is touched. The second still gets
    // both reports, so each connection has a queue of its own.
    for (auto *connection : {first.get(), second.get()}) {
        for (int expected : {1, 2}) {
            const auto result = read(*connection, buffer);
            ASSERT_EQ(result.status, Status::Report);
            // The length is that of the report sent, not of the 65-byte buffer.
            EXPECT_EQ(result.length, 2u);
            EXPECT_EQ(buffer[1], expected);
        }
    }
}

TEST_F(VirtualHidBusTest, InputReportsThatDoNotFitAreRefusedAndAFullQueueDropsTheNewest)
{
    auto device = bus.plug({.inputLength = 3});
    auto connection = open(*device);
    // Four bytes exceed the input length of 3. An empty report is refused as well, as it lacks
    // even the report id.
    EXPECT_FALSE(device->sendInputReport(bytes({0, 1, 2, 3})));
    EXPECT_FALSE(device->sendInputReport({}));

    // The <= sends one report more than the queue holds. The reads below find 0 up to depth - 1 in
    // order and then time out, so it was the last report that got lost.
    for (std::size_t i = 0; i <= VirtualHidDevice::INPUT_QUEUE_DEPTH; ++i)
        device->sendInputReport(bytes({0, static_cast<int>(i)}));
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < VirtualHidDevice::INPUT_QUEUE_DEPTH; ++i) {
        ASSERT_EQ(read(*connection, buffer, 0).status, Status::Report);
        EXPECT_EQ(buffer[1], i);
    }
    EXPECT_EQ(read(*connection, buffer, 0).status, Status::Timeout);
}

TEST_F(VirtualHidBusTest, AReadEndsOnTimeoutInterruptAndLossAfterTheQueuedReports)
{
    auto device = bus.plug({});
    auto connection = open(*device);
    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(read(*connection, buffer, 10).status, Status::Timeout);

    connection->interrupt(); // before the read: ends the next one, once
    EXPECT_EQ(read(*connection, buffer).status, Status::Interrupted);
    // The interrupt was used up by the read before, so this one runs into its timeout.
    EXPECT_EQ(read(*connection, buffer, 10).status, Status::Timeout);

    device->sendInputReport(bytes({0, 7}));
    // Unplugging does not discard what is queued: the waiting report is delivered first, and only
    // then does a read say Gone.
    bus.unplug(*device);
    EXPECT_EQ(read(*connection, buffer).status, Status::Report);
    EXPECT_EQ(read(*connection, buffer).status, Status::Gone);
}

TEST_F(VirtualHidBusTest, ABlockedReadWakesWhenAnotherThreadInterruptsOrUnplugs)
{
    auto device = bus.plug({});
    auto connection = open(*device);
    std::vector<std::uint8_t> buffer;

    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        connection->interrupt();
    });
    // The timeout is far longer than the 20 ms pause, so an early end can only come from the other
    // thread. If the interrupt comes before the read begins, it still ends it, so the pause need
    // not be exact.
    EXPECT_EQ(read(*connection, buffer, 60000).status, Status::Interrupted);
    interrupter.join();

    std::thread unplugger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bus.unplug(*device);
    });
    EXPECT_EQ(read(*connection, buffer, 60000).status, Status::Gone);
    unplugger.join();
}

// Answers every output report with the same bytes as input, at once.
class EchoHandler : public platform::VirtualDeviceHandler {
public:
    // Runs inside the connection's write and calls back into the same device.
    void outputReport(VirtualHidDevice &device, std::span<const std::uint8_t> report) override
    {
        device.sendInputReport(report);
    }
};

TEST_F(VirtualHidBusTest, AHandlerMayAnswerFromInsideTheWrite)
{
    auto device = bus.plug({}, std::make_shared<EchoHandler>());
    auto connection = open(*device);
    // Would hang if the device called its handler while holding a non-recursive lock that
    // sendInputReport also takes. The answer is queued by the time write returns.
    ASSERT_TRUE(connection->write(numberedReport(5, 65)).ok);
    std::vector<std::uint8_t> buffer;
    ASSERT_EQ(read(*connection, buffer).status, Status::Report);
    EXPECT_EQ(buffer, numberedReport(5, 65));
}

TEST_F(VirtualHidBusTest, ChangesAreNotifiedOnTheWatchersThreadOncePerChange)
{
    std::vector<QThread *> calledOn;
    auto watcher = bus.watchChanges([&] { calledOn.push_back(QThread::currentThread()); });

    std::shared_ptr<VirtualHidDevice> device;
    std::thread plugger([&] { device = bus.plug({}); });
    // Joined before device is read, since the other thread assigns it.
    plugger.join();
    bus.unplug(*device);
    EXPECT_TRUE(calledOn.empty()); // queued, not called from inside plug()

    // Two changes give two calls; the bus does not merge them into one as a burst-collecting
    // watcher would. The extra round of events that follows would reveal a third.
    ASSERT_TRUE(eventually([&] { return calledOn.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(calledOn.size(), 2u);
    EXPECT_EQ(calledOn[0], QCoreApplication::instance()->thread());
}

TEST_F(VirtualHidBusTest, NoNotificationArrivesAfterTheWatcherEnded)
{
    int calls = 0;
    auto watcher = bus.watchChanges([&] { ++calls; });
    bus.plug({});
    // The notification for the plug is already queued when the watcher goes, and has to be dropped
    // instead of reaching the handler.
    watcher.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST_F(VirtualHidBusTest, AWatcherMayEndItselfFromItsCallback)
{
    std::unique_ptr<platform::ChangeWatcher> watcher;
    int calls = 0;
    watcher = bus.watchChanges([&] {
        // Counted first, because resetting the watcher may destroy this very lambda along with its
        // captures.
        ++calls;
        watcher.reset();
    });
    bus.plug({});
    // Queues a second notification before the first is handled. By its turn the watcher is gone,
    // so the count stays at 1.
    bus.plug({});
    ASSERT_TRUE(eventually([&] { return !watcher; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace hid::test
