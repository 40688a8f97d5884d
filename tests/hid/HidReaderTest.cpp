// The reader thread: delivery on the UI thread, one at a time and in order, and
// a lifetime that never outlives what it delivers to.
#include "HidTestSupport.h"

#include "hid/THidThread.h"

#include <QThread>

#include <atomic>

namespace hid::test {
namespace {

class HidReaderTest : public VirtualBusTest {
protected:
    void SetUp() override
    {
        VirtualBusTest::SetUp();
        device = plug();
        list.CheckHidDevices();
        attach(*hidDevice);
    }

    // Waits until the reader has read the report sent and is handing it to the UI
    // thread, which does not take it while the test holds that thread.
    void letTheReaderOffer(std::uint64_t reports = 1)
    {
        ASSERT_TRUE(eventuallyWithoutEvents([&] { return device->reportsRead() >= reports; }));
    }

    std::shared_ptr<VirtualHidDevice> device;
};

TEST_F(HidReaderTest, ReportsFromAnotherThreadArriveOnTheUiThreadOneAtATimeInOrder)
{
    constexpr int count = 40; // within the device's input queue
    std::vector<int> received;
    bool inHandler = false;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData data) {
        EXPECT_FALSE(inHandler);
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        inHandler = true;
        QCoreApplication::processEvents(); // a nested loop must not deliver the next report
        received.push_back(data[0]);
        inHandler = false;
    };
    hidDevice->Connect(1);

    std::thread sender([&] {
        for (int i = 0; i < count; ++i)
            device->sendInputReport(bytes({0, i}));
    });
    sender.join();

    ASSERT_TRUE(eventually([&] { return received.size() == count; }));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(received[i], i);
}

TEST_F(HidReaderTest, AReportWaitingForTheUiThreadIsDroppedByDisconnect)
{
    int received = 0;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData) { ++received; };
    hidDevice->Connect(1);
    device->sendInputReport(bytes({0, 1}));
    letTheReaderOffer();

    hidDevice->Disconnect();
    EXPECT_TRUE(eventually([this] { return list.LiveReaders() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
}

TEST_F(HidReaderTest, AfterReconnectingOnlyTheNewConnectionDelivers)
{
    std::vector<int> received;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData data) { received.push_back(data[0]); };
    hidDevice->Connect(1);
    device->sendInputReport(bytes({0, 1}));
    letTheReaderOffer();

    hidDevice->Connect(1);
    device->sendInputReport(bytes({0, 2}));

    ASSERT_TRUE(eventually([&] { return !received.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, std::vector<int>{2});
    EXPECT_TRUE(eventually([this] { return list.LiveReaders() == 1; }));
}

TEST_F(HidReaderTest, EndingTheDeviceWhileItsReaderWaitsForAReportJoinsTheReader)
{
    hidDevice->Connect(1);
    ASSERT_EQ(list.LiveReaders(), 1);

    hidDevice.reset();

    EXPECT_EQ(list.LiveReaders(), 0);
    EXPECT_EQ(device->openConnections(), 0u);
}

TEST_F(HidReaderTest, EndingTheDeviceWhileAReportWaitsForTheUiThreadDropsTheReport)
{
    int received = 0;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData) { ++received; };
    hidDevice->Connect(1);
    device->sendInputReport(bytes({0, 1}));
    letTheReaderOffer();

    hidDevice.reset();

    EXPECT_EQ(list.LiveReaders(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
}

TEST_F(HidReaderTest, AHandlerMayEndTheDeviceThatDeliversToIt)
{
    int received = 0;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData) {
        ++received;
        hidDevice.reset();
    };
    hidDevice->Connect(1);
    device->sendInputReport(bytes({0, 1}));
    device->sendInputReport(bytes({0, 2}));

    ASSERT_TRUE(eventually([&] { return !hidDevice; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(list.LiveReaders(), 0);
}

// A reply written from the report handler fails: the connection closes under
// the reader that is delivering, and nothing hangs.
TEST_F(HidReaderTest, AFailedReplyFromTheHandlerDisconnectsWithoutHanging)
{
    int received = 0;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData data) {
        ++received;
        hidDevice->SendData(0, data);
    };
    hidDevice->Connect(1);
    device->setWriteFault(platform::WriteFault::Fail);
    device->sendInputReport(bytes({0, 1}));
    device->sendInputReport(bytes({0, 2}));

    ASSERT_TRUE(eventually([&] { return !hidDevice->Connected(); }));
    EXPECT_TRUE(eventually([this] { return list.LiveReaders() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(shown, std::vector<std::string>{"USB Error: Unable to write to the USB device. "
                                              "(write virtual/1: Input/output error)"});
}

// An error that leaves the handler goes to the caller's error report; the reader
// must still hear that its report was handled, or it waits forever and the
// connection stays deaf.
TEST_F(HidReaderTest, AHandlerThatRaisesDoesNotSilenceTheReader)
{
    std::vector<int> received;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData data) {
        received.push_back(data[0]);
        if (data[0] == 1)
            throw std::runtime_error("handler failed");
    };
    hidDevice->Connect(1);
    device->sendInputReport(bytes({0, 1}));
    device->sendInputReport(bytes({0, 2}));

    int raised = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        try {
            QCoreApplication::sendPostedEvents(); // Qt's own delivery, without the platform's loop
        } catch (const std::runtime_error &) {
            ++raised;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST_F(HidReaderTest, AQuietDeviceIsStillReadAfterManyWaitsWithoutAReport)
{
    std::vector<int> received;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData data) { received.push_back(data[0]); };
    hidDevice->ReadWait = std::chrono::milliseconds(2);
    hidDevice->Connect(1);
    ASSERT_TRUE(eventuallyWithoutEvents([&] { return device->readTimeouts() >= 25; })); // dozens of empty waits

    EXPECT_EQ(list.LiveReaders(), 1);
    device->sendInputReport(bytes({0, 7}));
    ASSERT_TRUE(eventually([&] { return !received.empty(); }));
    EXPECT_EQ(received.front(), 7);
}

TEST_F(HidReaderTest, AskingAReaderThatEndedToStopIsHarmless)
{
    hidDevice->Connect(1);
    bus->unplug(*device);
    ASSERT_TRUE(eventuallyWithoutEvents([this] { return list.LiveReaders() == 0; }));

    hidDevice->Disconnect(); // the stop request reaches a reader that already ended
    EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
}

} // namespace
} // namespace hid::test
