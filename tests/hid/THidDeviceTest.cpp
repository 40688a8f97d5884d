// Connecting, disconnecting, sending and receiving reports.
#include "HidTestSupport.h"

#include "hid/EUSBException.h"
#include "hid/THidThread.h"

namespace hid::test {
namespace {

// Tests here call listed() first and then act on hidDevice. What happened is read back from events
// (the order of disconnects and error boxes), shown (the box texts with their title) and recorder
// (the reports the virtual devices took).
class THidDeviceTest : public VirtualBusTest {
protected:
    // Plugs the devices, lists them and hooks the device under test.
    void listed(std::initializer_list<VirtualDeviceInfo> infos)
    {
        // Plug order fixes the numbers: the first info becomes device 1 with path virtual/1 and
        // sits in plugged[0].
        for (const auto &info : infos)
            plugged.push_back(plug(info));
        // Listing has to come after plugging. A list still holding no devices would make
        // Connect(1) fail with "Device 1 is not available."
        list.CheckHidDevices();
        attach(*hidDevice);
    }

    // Turns the outcome of Connect into text that a table can compare. Success gives a string that
    // no expected message equals, so an unexpected connection fails readably. Exceptions of other
    // types pass through and fail the test.
    std::string connectError(std::uint16_t number)
    {
        try {
            hidDevice->Connect(number);
        } catch (const EUSBException &error) {
            return error.what();
        }
        return "(connected)";
    }

    // Element n - 1 is device number n. The shared pointers keep the device objects usable for the
    // test after the bus has unplugged them.
    std::vector<std::shared_ptr<VirtualHidDevice>> plugged;
};

struct ConnectCase {
    const char *name;
    // Runs after the device was listed, so a refusal set here hits Connect and not the
    // enumeration. It may be empty, in which case nothing is prepared.
    std::function<void(VirtualHidDevice &)> prepare;
    VirtualDeviceInfo info;
    std::uint16_t number;
    std::string message;
};

class ConnectFailureTest : public THidDeviceTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectFailureTest, RaisesAndLeavesTheDeviceDisconnected)
{
    listed({GetParam().info});
    if (GetParam().prepare)
        GetParam().prepare(*plugged[0]);

    // Each failure has to leave the same state as never having connected: index 0, empty path, no
    // reader, and no connection left open on the device, however far Connect got before it raised.
    EXPECT_EQ(connectError(GetParam().number), GetParam().message);
    EXPECT_FALSE(hidDevice->Connected());
    EXPECT_EQ(hidDevice->DeviceIndex(), 0);
    EXPECT_EQ(hidDevice->DevicePath(), "");
    EXPECT_EQ(list.LiveReaders(), 0);
    EXPECT_EQ(plugged[0]->openConnections(), 0u);
}

// One device is plugged per case, so numbers 0 and 2 lie just outside the range 1..1. A refused
// device fails at the first opening. With an open limit of 1 that opening succeeds and a further
// one is refused, which gives the other message. An input length of 66 is one byte over the limit
// of 65, and the message names both lengths even when only one is too long.
INSTANTIATE_TEST_SUITE_P(
    Failures, ConnectFailureTest,
    ::testing::Values(ConnectCase{"numberZero", {}, {}, 0, "Device 0 is not available."},
                      ConnectCase{"aboveTheCount", {}, {}, 2, "Device 2 is not available."},
                      ConnectCase{"unopenable",
                                  [](VirtualHidDevice &d) { d.setOpenRefused(true); },
                                  {},
                                  1,
                                  "Could not open device 1"},
                      ConnectCase{"opensOnlyForTheCapabilities",
                                  [](VirtualHidDevice &d) { d.setOpenLimit(1); },
                                  {},
                                  1,
                                  "Could not connect to device 1"},
                      ConnectCase{"inputReportTooLong",
                                  {},
                                  {.inputLength = 66},
                                  1,
                                  "Device 1 is not supported: its reports are longer than 65 bytes "
                                  "(input 66, output 65)."},
                      ConnectCase{"outputReportTooLong",
                                  {},
                                  {.outputLength = 1025},
                                  1,
                                  "Device 1 is not supported: its reports are longer than 65 bytes "
                                  "(input 65, output 1025)."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(THidDeviceTest, ConnectReadsTheReportLengthsAndStartsOneReader)
{
    // Device 1 keeps the default lengths and device 2 gets two different ones, so reading the
    // wrong device or swapping input and output would show.
    listed({{}, {.inputLength = 9, .outputLength = 17}});
    hidDevice->Connect(2);

    EXPECT_TRUE(hidDevice->GetConnected());
    EXPECT_EQ(hidDevice->DeviceIndex(), 2);
    EXPECT_EQ(hidDevice->DevicePath(), "virtual/2");
    EXPECT_EQ(hidDevice->Capabilities.InputReportByteLength, 9);
    EXPECT_EQ(hidDevice->Capabilities.OutputReportByteLength, 17);
    EXPECT_EQ(list.LiveReaders(), 1);
    EXPECT_EQ(plugged[1]->openConnections(), 1u); // one connection, shared by writer and reader
}

TEST_F(THidDeviceTest, WithoutAListConnectDoesNothing)
{
    // The device is plugged and listed, but attach() is left out: hidDevice knows no list, so
    // Connect returns without raising.
    plug();
    list.CheckHidDevices();
    hidDevice->Connect(1);
    EXPECT_FALSE(hidDevice->Connected());
}

TEST_F(THidDeviceTest, ConnectWhileConnectedDisconnectsFirst)
{
    listed({{}, {}});
    hidDevice->Connect(1);
    // Replaces the fixture's handler to record what a handler sees during the event: the index is
    // already 0 and Connected() already false, so the old connection is fully given up before
    // OnDisconnect runs.
    hidDevice->OnDisconnect = [&](QObject *) {
        events.push_back("disconnect from " + std::to_string(hidDevice->DeviceIndex()) +
                         (hidDevice->Connected() ? " connected" : " disconnected"));
    };

    hidDevice->Connect(2);
    EXPECT_EQ(events, std::vector<std::string>{"disconnect from 0 disconnected"});
    EXPECT_EQ(hidDevice->DeviceIndex(), 2);

    // Only two devices are listed, so number 3 raises. The connection to device 2 is lost all the
    // same, which adds the second event.
    EXPECT_THROW(hidDevice->Connect(3), EUSBException); // the failed attempt also disconnects
    EXPECT_EQ(events.size(), 2u);
    EXPECT_FALSE(hidDevice->Connected());
    // A stopped reader may finish a little after the disconnect, so its end is awaited and not
    // expected at once.
    EXPECT_TRUE(eventually([this] { return list.LiveReaders() == 0; }));
}

TEST_F(THidDeviceTest, DisconnectRaisesOnDisconnectOnlyWhenItClosedAConnection)
{
    listed({{}});
    // Three calls to Disconnect yield one event: this one finds nothing open yet, and the last one
    // finds the connection already closed.
    hidDevice->Disconnect();
    EXPECT_TRUE(events.empty());

    hidDevice->Connect(1);
    hidDevice->Disconnect();
    hidDevice->Disconnect();
    EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
    EXPECT_EQ(hidDevice->DevicePath(), "");
}

TEST_F(THidDeviceTest, SendDataWritesTheReportIdAndTheReportsPayload)
{
    // Device 1 has the default output length of 65 and device 2 one of 9. Both lengths count the
    // report id byte, so they leave room for 64 and 8 payload bytes.
    listed({{}, {.outputLength = 9}});
    THidData data{};
    // The 65 elements run from 0xA0 to 0xE0 without wrapping, so each value is different and a
    // shifted, missing or repeated byte shows up.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0xA0 + i);

    hidDevice->Connect(1);
    EXPECT_TRUE(hidDevice->SendData(0, data));
    hidDevice->Connect(2);
    EXPECT_TRUE(hidDevice->SendData(7, data));

    const auto written = recorder->reports();
    ASSERT_EQ(written.size(), 2u);
    std::vector<std::uint8_t> full{0};
    full.insert(full.end(), data.begin(), data.begin() + 64); // element 64 is never sent
    EXPECT_EQ(written[0], full);
    // Nine bytes in all: the id 7, then the first eight elements, 0xA0 to 0xA7. The rest of data
    // is cut off without an error.
    EXPECT_EQ(written[1], bytes({7, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    EXPECT_TRUE(shown.empty());
}

// Capabilities can be changed after Connect checked them; the report buffer
// still bounds what is copied and written.
TEST_F(THidDeviceTest, SendDataWritesNoMoreThanTheReportBufferWhateverTheCapabilitiesSay)
{
    listed({{}});
    hidDevice->Connect(1);
    // Far beyond both the 65 elements of THidData and the device's own output length. The virtual
    // device refuses a write longer than its output report, so the successful send below also
    // shows that the length was cut down.
    hidDevice->Capabilities.OutputReportByteLength = 4096;
    THidData data{};
    data.fill(0x5A);

    EXPECT_TRUE(hidDevice->SendData(0, data));
    const auto written = recorder->reports();
    ASSERT_EQ(written.size(), 1u);
    std::vector<std::uint8_t> full(REPORT_BUFFER_SIZE, 0x5A);
    // The first byte is the report id 0; the payload's 0x5A starts behind it.
    full[0] = 0;
    EXPECT_EQ(written[0], full);
}

TEST_F(THidDeviceTest, SendDataWhileNotConnectedShowsOneMessageAndWritesNothing)
{
    listed({{}});
    // A list is attached but Connect was never called. The failure still shows its box, yet events
    // holds no "disconnect", because there was no connection to close.
    EXPECT_FALSE(hidDevice->SendData(0, THidData{}));
    EXPECT_EQ(shown, std::vector<std::string>{"USB Error: The USB device is not connected."});
    EXPECT_TRUE(recorder->reports().empty());
    EXPECT_EQ(events, std::vector<std::string>{"box The USB device is not connected."});
}

struct SendFailureCase {
    const char *name;
    // Applied after Connect, so that connecting succeeds and the fault is met by the send alone.
    std::function<void(VirtualHidDevice &)> breakIt;
    // Without the "USB Error: " title, which the test adds for shown; events records the bare
    // message.
    std::string message;
};

class SendFailureTest : public THidDeviceTest, public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(SendFailureTest, DisconnectsThenShowsTheMessage)
{
    listed({{}});
    hidDevice->Connect(1);
    GetParam().breakIt(*plugged[0]);

    EXPECT_FALSE(hidDevice->SendData(0, THidData{}));
    EXPECT_FALSE(hidDevice->Connected());
    // The order is the point: the connection is closed before the box appears, so whatever runs
    // while the message is shown already finds the device disconnected.
    EXPECT_EQ(events, (std::vector<std::string>{"disconnect", "box " + GetParam().message}));
    EXPECT_EQ(shown, std::vector<std::string>{"USB Error: " + GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(Failures, SendFailureTest,
                         ::testing::Values(SendFailureCase{"writeFails",
                                                           [](VirtualHidDevice &d) {
                                                               // The write itself reports an error, and its text,
                                                               // with the path and the system's reason, is appended
                                                               // in parentheses.
                                                               d.setWriteFault(platform::WriteFault::Fail);
                                                           },
                                                           "Unable to write to the USB device. "
                                                           "(write virtual/1: Input/output error)"},
                                           SendFailureCase{"writeIsShort",
                                                           [](VirtualHidDevice &d) {
                                                               // A short write reports success with one byte too
                                                               // few, so only comparing the written count with the
                                                               // report length reveals it. There is no system error
                                                               // to quote, hence no parentheses in the message.
                                                               d.setWriteFault(platform::WriteFault::Short);
                                                           },
                                                           "Unable to write all bytes to the USB device."}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ReceiveCase {
    const char *name;
    // Counts the report id byte, so a length of 9 carries 8 bytes of payload.
    std::size_t inputLength;
    // The raw report as the device sends it, with the id in its first byte; reportId and dataStart
    // hold the two parts the handler should get.
    std::vector<std::uint8_t> report;
    std::uint8_t reportId;
    std::vector<std::uint8_t> dataStart; // the rest of the 65 elements is 0
};

class ReceiveTest : public THidDeviceTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveTest, TheReportIdTravelsBesideThePayload)
{
    listed({{.inputLength = GetParam().inputLength}});
    std::vector<std::pair<std::uint8_t, THidData>> received;
    // Set before Connect starts the reader, so no report can arrive while there is still no
    // handler for it.
    hidDevice->OnHidData = [&](QObject *sender, std::uint8_t reportId, THidData data) {
        EXPECT_EQ(sender, hidDevice.get());
        received.emplace_back(reportId, data);
    };
    hidDevice->Connect(1);

    ASSERT_TRUE(plugged[0]->sendInputReport(GetParam().report));
    ASSERT_TRUE(eventually([&] { return received.size() == 1; }));

    // Starts out all zero and is overwritten from the front, so the comparison also covers the
    // elements behind the payload: stale bytes there would fail the test.
    THidData expected{};
    std::copy(GetParam().dataStart.begin(), GetParam().dataStart.end(), expected.begin());
    EXPECT_EQ(received[0].first, GetParam().reportId);
    EXPECT_EQ(received[0].second, expected);
}

// Drops the report id. The report needs at least one byte, since begin() + 1 of an empty vector is
// out of range.
std::vector<std::uint8_t> payloadOf(const std::vector<std::uint8_t> &report)
{
    return {report.begin() + 1, report.end()};
}

// A full report of 65 bytes fills 64 elements and leaves the last one 0. The short one, 0 9 8 7,
// gives id 0, the elements 9, 8, 7 and then 62 zeros. The device with 9-byte reports fills 8
// elements and leaves 57 zeros.
INSTANTIATE_TEST_SUITE_P(Reports, ReceiveTest,
                         ::testing::Values(ReceiveCase{"fullReportWithId3", 65, numberedReport(3, 65), 3,
                                                       payloadOf(numberedReport(3, 65))},
                                           ReceiveCase{"shortReportIsZeroFilled", 65, bytes({0, 9, 8, 7}), 0,
                                                       bytes({9, 8, 7})},
                                           ReceiveCase{"smallDevice", 9, numberedReport(0, 9), 0,
                                                       payloadOf(numberedReport(0, 9))}),
                         [](const auto &info) { return std::string(info.param.name); });

// Two separate paths notice the loss: the reader, whose read ends, and the list, which disconnects
// the device when it handles the change. Waiting first without running events keeps the second
// path still, so that each can be seen alone.
TEST_F(THidDeviceTest, UnpluggingEndsTheReaderAndTheNextChangeDisconnects)
{
    listed({{}});
    hidDevice->Connect(1);
    bus->unplug(*plugged[0]);

    // The reader ends by itself, while the device still counts as connected.
    ASSERT_TRUE(eventuallyWithoutEvents([this] { return list.LiveReaders() == 0; }));
    EXPECT_TRUE(hidDevice->Connected());

    ASSERT_TRUE(eventually([&] { return !hidDevice->Connected(); })); // the watcher's notification
    EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
}

TEST_F(THidDeviceTest, ASendBetweenUnplugAndNotificationFailsWithTheWriteMessage)
{
    listed({{}});
    hidDevice->Connect(1);
    bus->unplug(*plugged[0]);

    // No events have run since the unplug, so the device still counts as connected and the send
    // gets as far as the write. Its failure then disconnects, without waiting for the list to
    // notice the change.
    EXPECT_FALSE(hidDevice->SendData(0, THidData{}));
    EXPECT_EQ(events, (std::vector<std::string>{"disconnect", "box Unable to write to the USB device. "
                                                              "(write virtual/1: No such device)"}));
}

// The reader says why it ended, so the device does not merely fall silent; a
// stop request ends it without a word.
TEST_F(THidDeviceTest, AReaderEndingOnAnErrorSaysWhy)
{
    listed({{}});
    std::vector<std::string> reasons;
    hidDevice->OnReadFailed = [&](QObject *sender, const std::string &reason) {
        EXPECT_EQ(sender, hidDevice.get());
        reasons.push_back(reason);
    };
    hidDevice->Connect(1);
    // Connecting again to the same number closes the first connection, so by the time of the fault
    // only the second reader is left to report it.
    hidDevice->Connect(1); // the first reader is stopped: it says nothing
    plugged[0]->setReadFault(true);

    ASSERT_TRUE(eventually([&] { return !reasons.empty(); }));
    EXPECT_TRUE(eventually([this] { return list.LiveReaders() == 0; }));
    // Gives a surplus report, such as one from the first reader, the chance to arrive before the
    // reasons are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(reasons, std::vector<std::string>{"read virtual/1: Input/output error"});
    // A failed read ends the reader but does not disconnect; unlike a failed write, it leaves the
    // connection open.
    EXPECT_TRUE(hidDevice->Connected());
}

// Each device shows its errors through its own presenter: two sessions side by
// side never see each other's "USB Error".
TEST_F(THidDeviceTest, EachDeviceShowsItsErrorsThroughItsOwnPresenter)
{
    listed({{}, {}});
    THidDevice other;
    std::vector<std::string> otherShown;
    other.ErrorPresenter = [&](const std::string &, const std::string &message) { otherShown.push_back(message); };
    // Both devices hang on the same list, so the presenters are the only thing that keeps their
    // errors apart.
    other.SetHidDevices(&list);
    hidDevice->Connect(1);
    other.Connect(2);
    // Only device 2, the one other is connected to, gets the fault, so the send on device 1 has to
    // succeed and show nothing.
    plugged[1]->setWriteFault(platform::WriteFault::Fail);

    EXPECT_TRUE(hidDevice->SendData(0, THidData{}));
    EXPECT_FALSE(other.SendData(0, THidData{}));

    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(otherShown,
              std::vector<std::string>{"Unable to write to the USB device. (write virtual/2: Input/output error)"});
}

} // namespace
} // namespace hid::test
