// The port a board is plugged into: listed as its slot, chosen with --port, and
// how an application board's bootloader is found when serial numbers do not tell.
#include "CliFixture.h"
#include "cli/ExitStatus.h"
#include "sim/ApplicationDevice.h"

#include <QJsonArray>

namespace clitest {
namespace {

using cli::ExitStatus;

// Puts simulated PIC24 boards into named ports. Both plug helpers return the bootloader, also for
// a board that still runs its application, so a test can look at its erase count and flash after
// the run and tell which board was touched.
class PortTest : public CliTest {
protected:
    // A PIC24 board still running its application, in `port`; its bootloader
    // comes back in the same port.
    std::shared_ptr<sim::FramedBootloader> plugBoard(const std::string &serial, const std::string &port)
    {
        auto bootloader = std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader());
        sim::ApplicationOptions options;
        options.restartDelay = std::chrono::milliseconds(20);
        hid::platform::VirtualDeviceInfo info = sim::applicationInfo(serial);
        info.port = port;
        // The port is set only in the application's info; the bootloader's info carries just the
        // serial number.
        simulated.plugApplication(info, std::make_shared<sim::ApplicationDevice>(options),
                                  sim::bootloaderInfo(serial), bootloader);
        return bootloader;
    }
    std::shared_ptr<sim::FramedBootloader> plugBootloader(const std::string &serial, const std::string &port)
    {
        auto bootloader = std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader());
        hid::platform::VirtualDeviceInfo info = sim::bootloaderInfo(serial);
        info.port = port;
        simulated.plug(info, bootloader);
        return bootloader;
    }

    // Flashed once and holding the file.
    static void expectFlashedOnce(const sim::FramedBootloader &board, const Firmware &firmware)
    {
        // The erase count catches a board flashed twice, which its contents alone would not show.
        EXPECT_EQ(board.erases(), 1u);
        EXPECT_EQ(bytesDiffering(board, firmware), 0);
    }
};

// Two ports of one controller, in the long form a device reports. Listings drop "usb-" and
// "/input0", so Hub1 appears as 0000:00:14.0-1.1.
const std::string Hub1 = "usb-0000:00:14.0-1.1/input0";
const std::string Hub2 = "usb-0000:00:14.0-1.2/input0";

TEST_F(PortTest, ListShowsEachDevicesSlot)
{
    plugBootloader("SIM0001", Hub1);
    // Without a port the text listing falls back to the device's path, virtual/2, while the JSON
    // "port" stays empty.
    plugBootloader("SIM0002", "");

    const Outcome r = run({"list"});
    EXPECT_NE(r.out.find("\"PIC Bootloader\" SIM0001 bootloader 0000:00:14.0-1.1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"PIC Bootloader\" SIM0002 bootloader virtual/2\n"), std::string::npos) << r.out;
    const QJsonArray devices = run({"list", "--json"}).json()["devices"].toArray();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].toObject()["port"].toString(), "0000:00:14.0-1.1");
    EXPECT_EQ(devices[1].toObject()["port"].toString(), "");
}

// One row: the text given to --port, and either the exit status alone or also the message that has
// to appear on stderr.
struct PortChoice {
    const char *name;
    std::string port;
    int status;
    std::string error; // on stderr; empty: the board in 1.2 is flashed
};

class PortChoiceTest : public PortTest, public ::testing::WithParamInterface<PortChoice> {};

// Two boards with one serial number: the port tells them apart; a port on
// another controller makes the loose forms name two ports.
TEST_P(PortChoiceTest, PortPicksTheBoardOrSaysWhyNot)
{
    auto first = plugBootloader("SAME", Hub1);
    auto second = plugBootloader("SAME", Hub2);
    // Shares 1.1 with Hub1 but sits on another controller. So 1-1.1 fits two boards and is
    // refused, while 1-1.2 fits only the second. As the third device plugged, it is number 3 in
    // the expected message.
    auto elsewhere = plugBootloader("OTHER", "usb-0000:00:1d.0-1.1/input0");
    const Firmware firmware = pic24Firmware();

    const Outcome r = run({"flash", file(firmware), "--port", GetParam().port});

    EXPECT_EQ(r.status, GetParam().status) << r.err;
    if (GetParam().error.empty()) {
        expectFlashedOnce(*second, firmware);
        EXPECT_EQ(first->erases(), 0u);
    } else {
        EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
        // The counts are unsigned, so a sum of 0 means that none of the three boards was erased.
        EXPECT_EQ(first->erases() + second->erases() + elsewhere->erases(), 0u);
    }
}

// The first three rows spell the same port, Hub2, in different ways. virtual/1 is the path of the
// first board, but that board has a port, so its path does not select it.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortChoiceTest,
    ::testing::Values(PortChoice{"canonical", "0000:00:14.0-1.2", ExitStatus::SUCCESS, ""},
                      PortChoice{"phys", Hub2, ExitStatus::SUCCESS, ""},
                      PortChoice{"sysfsName", "1-1.2", ExitStatus::SUCCESS, ""},
                      PortChoice{"unknown", "1.7", ExitStatus::NO_DEVICE,
                                 "picboot-cli: no device 04D8:003C on port 1.7 found\n"},
                      PortChoice{"twoControllers", "1-1.1", ExitStatus::USAGE,
                                 "picboot-cli: --port 1-1.1 names several ports; give the whole port:\n"
                                 "  1 04D8:003C \"PIC Bootloader\" SAME bootloader 0000:00:14.0-1.1\n"
                                 "  3 04D8:003C \"PIC Bootloader\" OTHER bootloader 0000:00:1d.0-1.1\n"},
                      PortChoice{"pathOfAnotherSlot", "virtual/1", ExitStatus::NO_DEVICE,
                                 "no device 04D8:003C on port virtual/1 found"}),
    [](const auto &info) { return std::string(info.param.name); });

// A bootloader with the board's serial is already listed; only the one that
// appears in the board's port is the board.
TEST_F(PortTest, AnApplicationsBootloaderIsTheOneInItsPortNotAnotherWithItsSerial)
{
    // The decoy: a search by serial number alone would find this bootloader at once, before the
    // board in Hub2 has restarted into its own.
    auto present = plugBootloader("SAME", Hub1);
    auto board = plugBoard("SAME", Hub2);
    const Firmware firmware = pic24Firmware();

    const Outcome r = run({"flash", file(firmware), "--app-pid", "0001", "--port", "1.2"});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    expectFlashedOnce(*board, firmware);
    EXPECT_EQ(present->erases(), 0u);
}

// Serial numbers that do not tell the boards apart: shared, or none at all.
TEST_F(PortTest, FlashAllFlashesEachBoardOnceInItsPort)
{
    for (const std::string serial : {"SAME", ""}) {
        SCOPED_TRACE(serial);
        // Boards from the previous round would still occupy Hub1 and Hub2, and --all would take
        // them in as well. In the first round the bus is empty.
        for (const auto &device : bus->devices())
            bus->unplug(*device);
        auto first = plugBoard(serial, Hub1);
        auto second = plugBoard(serial, Hub2);
        const Firmware firmware = pic24Firmware();

        const Outcome r = run({"flash", file(firmware), "--all", "--app-pid", "0001", "--json"});

        ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
        expectFlashedOnce(*first, firmware);
        expectFlashedOnce(*second, firmware);
        EXPECT_NE(r.err.find("0000:00:14.0-1.2: "), std::string::npos) << "boards named by their slots";
    }
}

// Once restarted, both bootloaders would show up with the same serial in the same port, so nothing
// could match them to their boards. The refusal has to come before either application is told to
// restart.
TEST_F(PortTest, FlashAllRefusesBoardsThatShareAPortAndTouchesNeither)
{
    auto first = plugBoard("SAME", Hub1);
    auto second = plugBoard("SAME", Hub1);

    const Outcome r = run({"flash", file(pic24Firmware()), "--all", "--app-pid", "0001"});

    EXPECT_EQ(r.status, ExitStatus::USAGE) << r.err;
    // Both boards are named by path here, since their slot is the same. The searched text stops
    // inside the second board's reason, leaving its wording open.
    EXPECT_NE(
        r.err.find("picboot-cli: 2 of 2 boards failed: "
                   "virtual/1 (exit 2: refused: 2 application boards on port 0000:00:14.0-1.1 cannot be "
                   "told apart), virtual/2 (exit 2: "),
        std::string::npos)
        << r.err;
    EXPECT_EQ(first->erases() + second->erases(), 0u);
    EXPECT_EQ(bus->devices().size(), 2u) << "neither board was sent loader-init";
}

// Nothing is plugged by the test itself: --simulate and --count create the boards within each run.
// The flash with --all needs distinct ports to tell two application boards apart, and the second
// run picks one of the two by its port name, sim-2.
TEST_F(PortTest, SimulatedApplicationBoardsEachHaveAPort)
{
    const Outcome r = run({"flash", file(pic24Firmware()), "--all", "--simulate", "app", "--count", "2"});
    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;

    const Outcome one = run({"info", "--simulate", "app", "--count", "2", "--port", "sim-2"});
    ASSERT_EQ(one.status, ExitStatus::SUCCESS) << one.err;
}

} // namespace
} // namespace clitest
