// The device list: numbering, queries, change notifications and reconciling
// the hooked devices.
#include "HidTestSupport.h"

#include "hid/EUSBException.h"

namespace hid::test {
namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own and a base
// for the parameterised queries.
class THidDevicesTest : public VirtualBusTest {};

// Makes the message of an EUSBException comparable. A call that returns normally yields a text
// that matches no expected message, so a missing exception fails the test too.
std::string raisedBy(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EUSBException &error) {
        return error.what();
    }
    return "(nothing raised)";
}

TEST_F(THidDevicesTest, WithNoDevicePresentTheListIsEmpty)
{
    list.CheckHidDevices();
    EXPECT_EQ(list.GetNumberOfHidDevices(), 0);
    // An unavailable number is answered in two ways: the path query returns an empty string, while
    // the vendor query raises.
    EXPECT_EQ(list.GetDevicePath(1), "");
    EXPECT_EQ(raisedBy([&] { list.GetVendorID(1); }), "Device 1 is not available.");
}

struct QueryCase {
    const char *name;
    // Returns text for numbers and strings alike, so that one table can hold all the queries.
    std::function<std::string(THidDevices &, std::uint16_t)> query;
    std::string ofTheSecondDevice;
};

class QueryTest : public THidDevicesTest, public ::testing::WithParamInterface<QueryCase> {};

// Device numbers run 1..count; 0 and count + 1 are not available.
TEST_P(QueryTest, AnswersForNumbersUpToTheCountOnly)
{
    // Number 1 is a device with default values; the expected answers belong to number 2 and would
    // not come from a query that ignored its number.
    plug();
    plug({.vendorId = 0x1111,
          .productId = 0x2222,
          .product = "Second",
          .serial = "S2",
          .port = "usb-0000:00:14.0-2/input0"});
    list.CheckHidDevices();

    EXPECT_EQ(GetParam().query(list, 2), GetParam().ofTheSecondDevice);
    EXPECT_EQ(raisedBy([&] { GetParam().query(list, 3); }), "Device 3 is not available.");
    EXPECT_EQ(raisedBy([&] { GetParam().query(list, 0); }), "Device 0 is not available.");
}

using Query = std::function<std::string(THidDevices &, std::uint16_t)>;
const Query vendor = [](THidDevices &l, std::uint16_t n) { return std::to_string(l.GetVendorID(n)); };
const Query product = [](THidDevices &l, std::uint16_t n) { return std::to_string(l.GetProductID(n)); };
const Query productString = [](THidDevices &l, std::uint16_t n) { return l.GetProductString(n); };
const Query serial = [](THidDevices &l, std::uint16_t n) { return l.GetSerialNumberString(n); };
const Query port = [](THidDevices &l, std::uint16_t n) { return l.GetPortPath(n); };

// The ids are compared in decimal: 0x1111 is 4369 and 0x2222 is 8738. The port query cuts
// "usb-0000:00:14.0-2/input0" down to the part between the "usb-" prefix and the slash.
INSTANTIATE_TEST_SUITE_P(Queries, QueryTest,
                         ::testing::Values(QueryCase{"vendor", vendor, "4369"},
                                           QueryCase{"product", product, "8738"},
                                           QueryCase{"productString", productString, "Second"},
                                           QueryCase{"serial", serial, "S2"},
                                           QueryCase{"port", port, "0000:00:14.0-2"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(THidDevicesTest, PathsFollowTheSystemOrderAndEndAtTheCount)
{
    plug();
    plug();
    list.CheckHidDevices();
    EXPECT_EQ(list.GetNumberOfHidDevices(), 2);
    EXPECT_EQ(list.GetDevicePath(1), "virtual/1");
    EXPECT_EQ(list.GetDevicePath(2), "virtual/2");
    // One past the count gives an empty path and no exception, so a caller can walk up the numbers
    // until the path is empty.
    EXPECT_EQ(list.GetDevicePath(3), "");
}

TEST_F(THidDevicesTest, AnUnopenableDeviceListsAsVendorZeroAndItsSerialQueryRaises)
{
    plug();
    // Refused before the list is built, yet the device still gets its number, since enumerating
    // does not depend on opening.
    plug()->setOpenRefused(true);
    list.CheckHidDevices();

    EXPECT_EQ(list.GetVendorID(2), 0);
    EXPECT_EQ(list.GetProductID(2), 0);
    EXPECT_EQ(list.GetProductString(2), "");
    // The serial query raises where the queries above answer with 0 or an empty string, so callers
    // have to be ready for an exception here.
    EXPECT_EQ(raisedBy([&] { list.GetSerialNumberString(2); }), "Could not open device 2");
}

TEST_F(THidDevicesTest, UnreadableStringsOfAnOpenedDeviceReadAsEmpty)
{
    // Here the device opens and merely has no strings. That is no error: both queries give an
    // empty string, the serial number included.
    plug({.product = std::nullopt, .serial = std::nullopt});
    list.CheckHidDevices();
    EXPECT_EQ(list.GetProductString(1), "");
    EXPECT_EQ(list.GetSerialNumberString(1), "");
}

TEST_F(THidDevicesTest, KeepsEveryInterfaceBeyondOneHundredAndTwentySeven)
{
    // 127 is the largest signed 8-bit value, so 130 devices would overflow a count or index kept
    // that small. Each product id equals the device's number, which ties the last entry to the
    // right device.
    for (int i = 0; i < 130; ++i)
        plug({.productId = static_cast<std::uint16_t>(i + 1)});
    list.CheckHidDevices();
    EXPECT_EQ(list.GetNumberOfHidDevices(), 130);
    EXPECT_EQ(list.GetDevicePath(130), "virtual/130");
    EXPECT_EQ(list.GetProductID(130), 130);
}

// Counts the enumerations the list asks for.
class CountingBackend : public platform::Backend {
public:
    // Shares the wrapped backend, so devices plugged into the bus by the fixture appear through
    // this one as well.
    explicit CountingBackend(std::shared_ptr<platform::Backend> inner) : inner_(std::move(inner)) {}
    std::vector<std::string> enumerate() override
    {
        ++enumerations;
        return inner_->enumerate();
    }
    platform::OpenResult open(const std::string &path) override { return inner_->open(path); }
    std::unique_ptr<platform::ChangeWatcher> watchChanges(std::function<void()> onChange) override
    {
        // Handing the watcher through unchanged keeps the bus's own notifications working for a
        // list built on this backend.
        return inner_->watchChanges(std::move(onChange));
    }
    int enumerations = 0;

private:
    std::shared_ptr<platform::Backend> inner_;
};

TEST_F(THidDevicesTest, ANodeChangeEnumeratesTenTimesAndReportsAChangedCountOnce)
{
    auto counting = std::make_shared<CountingBackend>(bus);
    THidDevices counted(counting);
    int changes = 0;
    counted.OnDeviceChange = [&](QObject *sender) {
        EXPECT_EQ(sender, &counted);
        ++changes;
    };
    // Sets the count to compare with, 0, and accounts for the first of the enumerations expected
    // below.
    counted.CheckHidDevices();
    plug();

    // Called directly instead of through the watcher. The bus only queues its own notification for
    // the plug and no events are run here, so the numbers below belong to this one call.
    EXPECT_TRUE(counted.CheckDeviceChange(TDeviceMessage{}));
    // One enumeration from CheckHidDevices and ten from the single change message, which still
    // raises only one event.
    EXPECT_EQ(counting->enumerations, 1 + 10);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(counted.GetNumberOfHidDevices(), 1);

    EXPECT_FALSE(counted.CheckDeviceChange(TDeviceMessage{})); // count unchanged
    EXPECT_EQ(changes, 1);
}

TEST_F(THidDevicesTest, OtherDeviceChangeCodesAreIgnored)
{
    int changes = 0;
    list.OnDeviceChange = [&](QObject *) { ++changes; };
    list.CheckHidDevices();
    plug();

    // Both parts of the message have to match. This one has the right message with another code;
    // the next has the right code under another message.
    EXPECT_FALSE(list.CheckDeviceChange(TDeviceMessage{kDeviceChangeMessage, 0x8000}));
    EXPECT_FALSE(list.CheckDeviceChange(TDeviceMessage{0x0010, kDevNodesChanged}));
    EXPECT_EQ(list.GetNumberOfHidDevices(), 0); // not even enumerated
    EXPECT_EQ(changes, 0);
}

TEST_F(THidDevicesTest, PluggingRaisesOnDeviceChangeThroughTheWatcher)
{
    int changes = 0;
    list.OnDeviceChange = [&](QObject *) { ++changes; };
    list.CheckHidDevices();

    plug();
    ASSERT_TRUE(eventually([&] { return changes == 1; }));
    EXPECT_EQ(list.GetNumberOfHidDevices(), 1);
    // Another round of events, so that a second call for the same plug would be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
}

TEST_F(THidDevicesTest, AnExchangeThatKeepsTheCountRaisesNothingButDisconnectsTheVanished)
{
    int changes = 0;
    list.OnDeviceChange = [&](QObject *) { ++changes; };
    auto connected = plug();
    list.CheckHidDevices();
    attach(*hidDevice);
    hidDevice->Connect(1);

    bus->unplug(*connected);
    // Brings the count back to 1, so comparing counts sees no change. The bus never reuses a path,
    // however, so the newcomer is virtual/2 and the connected virtual/1 is gone. Reconciling
    // therefore has to go by path and not by count or number.
    plug();
    notifyChange();

    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(hidDevice->Connected());
    EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
}

TEST_F(THidDevicesTest, AMovedDeviceKeepsItsConnectionUnderItsNewNumber)
{
    auto first = plug();
    auto second = plug();
    list.CheckHidDevices();
    attach(*hidDevice);
    int reports = 0;
    hidDevice->OnHidData = [&](QObject *, std::uint8_t, THidData) { ++reports; };
    hidDevice->Connect(2);

    // With the first device gone, virtual/2 moves from number 2 to number 1. The open connection
    // has to be kept and only its index updated.
    bus->unplug(*first);
    notifyChange();

    EXPECT_TRUE(hidDevice->Connected());
    EXPECT_EQ(hidDevice->DeviceIndex(), 1);
    // No disconnect event was raised, and the send and the input report that follow show both
    // directions still working.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(hidDevice->SendData(0, THidData{}));
    EXPECT_EQ(recorder->reports().size(), 1u);
    second->sendInputReport(bytes({0, 1}));
    EXPECT_TRUE(eventually([&] { return reports == 1; }));
}

TEST_F(THidDevicesTest, UnhookingFromAnotherListLeavesTheDeviceAttachedAndReconciled)
{
    plug();
    list.CheckHidDevices();
    attach(*hidDevice);
    hidDevice->Connect(1);
    THidDevices other(bus);
    // The other list does not hold this device. Unhooking there must not clear the device's link
    // to its real list, or the unplug below would go unnoticed.
    other.UnhookHidDevice(hidDevice.get());

    EXPECT_EQ(hidDevice->HidDevices(), &list);
    bus->unplug(*bus->devices().front());
    notifyChange();
    EXPECT_FALSE(hidDevice->Connected());
    hidDevice.reset(); // leaves the list it is attached to, which must not keep it
    list.CheckHidDevices();
}

TEST_F(THidDevicesTest, AnEndedListLeavesItsDevicesConnectedButDetached)
{
    plug();
    auto ownList = std::make_unique<THidDevices>(bus);
    ownList->CheckHidDevices();
    hidDevice->SetHidDevices(ownList.get());
    hidDevice->Connect(1);

    // The list goes first while the device is still hooked and connected. It has to clear the
    // device's pointer to it, which would otherwise dangle; the connection belongs to the device
    // and lives on.
    ownList.reset();

    EXPECT_EQ(hidDevice->HidDevices(), nullptr);
    EXPECT_TRUE(hidDevice->Connected());
    EXPECT_TRUE(hidDevice->SendData(0, THidData{}));
    hidDevice->Connect(1); // with no list: disconnects and stays so, without an error
    EXPECT_FALSE(hidDevice->Connected());
}

TEST_F(THidDevicesTest, AHandlerMayEndTheListDuringAChange)
{
    auto ownList = std::make_unique<THidDevices>(bus);
    // Destroys the list from inside its own event. The unplug below takes the count from 1 to 0
    // and also loses the connected device, so both this handler and OnDisconnect have cause to
    // run.
    ownList->OnDeviceChange = [&](QObject *) { ownList.reset(); };
    auto connected = plug();
    ownList->CheckHidDevices();
    hidDevice->SetHidDevices(ownList.get());
    hidDevice->Connect(1);
    // Whichever handler runs first ends the list, and a second reset() does nothing.
    // CheckDeviceChange therefore may not touch the list's members after a handler returns, but
    // still has to disconnect the vanished device.
    hidDevice->OnDisconnect = [&](QObject *) { ownList.reset(); };

    bus->unplug(*connected);
    ownList->CheckDeviceChange(TDeviceMessage{});

    EXPECT_EQ(ownList, nullptr);
    EXPECT_FALSE(hidDevice->Connected());
    EXPECT_EQ(hidDevice->HidDevices(), nullptr);
}

// Each list sees the backend it was given, so two kinds of device (real and
// simulated) can be listed side by side, and a device opens through its own list.
TEST_F(THidDevicesTest, ListsOnDifferentBackendsSeeOnlyTheirOwnDevices)
{
    plug({.serial = "HERE"});
    auto otherBus = std::make_shared<VirtualHidBus>();
    otherBus->plug({.serial = "THERE"}, recorder);
    otherBus->plug({.serial = "THERE TOO"}, recorder);
    // Each bus numbers its own paths from virtual/1, so the same path exists on both. Only the
    // backend of a device's own list tells which one is meant.
    THidDevices other(otherBus);
    list.CheckHidDevices();
    other.CheckHidDevices();

    ASSERT_EQ(list.GetNumberOfHidDevices(), 1);
    ASSERT_EQ(other.GetNumberOfHidDevices(), 2);
    EXPECT_EQ(list.GetSerialNumberString(1), "HERE");
    EXPECT_EQ(other.GetSerialNumberString(1), "THERE");
    THidDevice there;
    there.SetHidDevices(&other);
    there.Connect(2);
    EXPECT_TRUE(there.SendData(0, THidData{}));
    // Number 2 is the last device plugged into the other bus. The connection is counted there and
    // not on the fixture's bus.
    EXPECT_EQ(otherBus->devices().back()->openConnections(), 1u);
    EXPECT_EQ(bus->devices().front()->openConnections(), 0u);
}

} // namespace
} // namespace hid::test
