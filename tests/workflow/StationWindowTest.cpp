// The window's station mode: "Station=" in init.txt, boards plugged one after
// another into the simulated bus, the tiles, the record and the serial numbers,
// and a file that changes on disk.
#include "WindowFlowFixture.h"

#include "app/StationMode.h"
#include "app/StationView.h"
#include "flow/station/LockedFirmwareFile.h"
#include "sim/FramedBootloader.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>

#include <sstream>

namespace workflowtest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t SERIAL_AT = 0x1D006000; // past the file's data, inside the flash

class StationWindow : public WindowFlow {
protected:
    // A station from init.txt, with `more` keys; running once the window has read it.
    void startStation(const Firmware &firmware, const std::string &more = {})
    {
        firmwarePath = writeFile("firmware.hex", firmware.text);
        recordPath = writeFile("records.jsonl", "");
        writeInit("Station=line 3\nFile=" + firmwarePath + "\nLog=" + recordPath + "\n" + more);
        openWindow([this] {
            // A slot is free as soon as a poll finds it empty.
            form->Station1->Tuning = [](flow::station::StationSettings &s) { s.leaveGrace = 0ms; };
        });
        ASSERT_TRUE(hid::test::eventually([&] { return form->Station1->Running(); })) << (dump(), "");
    }
    std::shared_ptr<hid::platform::VirtualHidDevice> plugBoard(int port,
                                                               std::shared_ptr<sim::SimDevice> device)
    {
        hid::platform::VirtualDeviceInfo info = sim::bootloaderInfo("SIM000" + std::to_string(port));
        info.port = "sim-" + std::to_string(port);
        return simulated.plug(info, std::move(device));
    }
    app::StationView &view() { return *form->Station1->View; }
    app::StationTile *tile(const QString &slot)
    {
        const auto found = view().Tiles().find(slot);
        return found == view().Tiles().end() ? nullptr : found->second;
    }
    bool waitForVerdict(const QString &slot, const QString &verdict, int timeoutMs = 15000)
    {
        return hid::test::eventually([&] { return tile(slot) && tile(slot)->Verdict->text() == verdict; },
                                     timeoutMs);
    }
    std::vector<QJsonObject> records() const
    {
        std::ifstream in(recordPath);
        std::vector<QJsonObject> lines;
        for (std::string line; std::getline(in, line);) {
            const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(line));
            EXPECT_TRUE(json.isObject()) << "not a record: " << line;
            lines.push_back(json.object());
        }
        return lines;
    }

    std::string firmwarePath;
    std::string recordPath;
};

TEST_F(StationWindow, BoardsPluggedOneAfterAnotherPassWithTheirSerialNumbersAndTheWindowStays)
{
    const Firmware firmware = makeFirmware(0x1D005000, 0x400, 3);
    startStation(firmware,
                 "SerialAt=" + QString::number(SERIAL_AT, 16).toStdString() +
                     "\nSerialStart=1000\nSerialState=" + (settingsFolder() / "next-serial").string() + "\n");
    for (int board = 1; board <= 3; ++board) {
        const QString slot = QStringLiteral("sim-%1").arg(board);
        auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
        const auto plugged = plugBoard(board, device);
        ASSERT_TRUE(waitForVerdict(slot, "PASS")) << (dump(), "");
        bus->unplug(*plugged); // the jump to the application has mostly taken it off already
        expectHolds(*device, firmware);
        const std::uint32_t serial = 999 + static_cast<std::uint32_t>(board);
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(device->readByte(SERIAL_AT + i), (serial >> (8 * i)) & 0xFF) << "board " << board;
        EXPECT_EQ(tile(slot)->Serial->text(), QStringLiteral("serial %1").arg(serial));
        EXPECT_EQ(tile(slot)->Part->text(), "PIC32MX795F512L");
        EXPECT_TRUE(linesFrom("Station: " + QString::fromStdString(firmwarePath) + " sha256 " +
                              QString::fromStdString(
                                  flow::station::Sha256Hex(QByteArray::fromStdString(firmware.text))))
                        .contains(slot + ": Verification successfull"));
    }
    EXPECT_EQ(view().Tiles().size(), 3u);
    EXPECT_EQ(view().Passed->text(), "passed 3");
    EXPECT_EQ(view().Yield->text(), "yield 100.0%");

    const std::vector<QJsonObject> written = records();
    ASSERT_EQ(written.size(), 3u) << "only the boards' records go to Log=";
    for (int board = 0; board < 3; ++board) {
        EXPECT_EQ(written[board]["serial_number"].toInt(), 1000 + board);
        EXPECT_EQ(written[board]["outcome"].toString(), "verified");
        EXPECT_EQ(written[board]["station"].toString(), "line 3");
        EXPECT_EQ(written[board]["slot"].toString(), QStringLiteral("sim-%1").arg(board + 1));
    }
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(flow().AutoLoad()) << "the window's own unattended run stays off";
    EXPECT_EQ(countOf("Application will close automaticaly"), 0);
    EXPECT_EQ(countOf("BootLoader Found"), 0) << "the window's own connection leaves the boards alone";
    EXPECT_TRUE(logLines().filter("unknown key").isEmpty()) << (dump(), "");
    EXPECT_TRUE(form->A_Station->isChecked());
}

TEST_F(StationWindow, ABoardWhoseRunFailsShowsFailAndPassesWhenReplugged)
{
    const Firmware firmware = makeFirmware(0x1D005000, 0x400, 4);
    startStation(firmware);
    sim::FramedOptions options = sim::pic32Bootloader();
    options.faults.dropReply = 3; // the first program frame's: after the erase
    auto device = std::make_shared<sim::FramedBootloader>(options);
    auto plugged = plugBoard(1, device);

    ASSERT_TRUE(waitForVerdict("sim-1", "FAIL", 30000)) << (dump(), "");
    EXPECT_TRUE(tile("sim-1")->Reason->text().startsWith("no answer"))
        << qPrintable(tile("sim-1")->Reason->text());
    EXPECT_EQ(view().Failed->text(), "failed 1");
    bus->unplug(*plugged);
    ASSERT_TRUE(hid::test::eventually([&] { return !tile("sim-1")->Free->isHidden(); })) << (dump(), "");

    plugged = plugBoard(1, device); // its dropped reply is behind it
    ASSERT_TRUE(waitForVerdict("sim-1", "PASS")) << (dump(), "");
    expectHolds(*device, firmware);
    EXPECT_TRUE(tile("sim-1")->Reason->text().isEmpty());
    EXPECT_EQ(view().Yield->text(), "yield 50.0%");
    EXPECT_EQ(view().Tiles().size(), 1u);
    const std::vector<QJsonObject> written = records();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["outcome"].toString(), "no answer");
    EXPECT_EQ(written[1]["outcome"].toString(), "verified");
}

// From the log's menu: the file of Load File; turned off, the window has the boards again.
TEST_F(StationWindow, TheMenuEntryFlashesTheLoadedFileUntilTurnedOff)
{
    openWindow();
    ASSERT_TRUE(hid::test::eventually([&] { return activated(); }));
    const auto entries = form->LogMenu()->actions();
    const auto entry = std::find(entries.begin(), entries.end(), form->A_Station);
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ((*entry)->text(), "Station mode");
    (*entry)->trigger();
    EXPECT_EQ(countOf("Station not started: no firmware file (File= in init.txt, or Load File)"), 1);
    EXPECT_FALSE(form->A_Station->isChecked());

    const Firmware firmware = makeFirmware(0x1D005000, 0x400, 7);
    loadFile(firmware);
    form->A_Station->trigger();
    ASSERT_TRUE(form->Station1->Running()) << (dump(), "");
    EXPECT_EQ(view().FileName->text().toStdString(), loadedPath());
    auto first = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    plugBoard(1, first);
    ASSERT_TRUE(waitForVerdict("sim-1", "PASS")) << (dump(), "");
    expectHolds(*first, firmware);

    form->A_Station->trigger();
    ASSERT_TRUE(hid::test::eventually([&] { return !form->Station1->Running(); })) << (dump(), "");
    auto second = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    plugBoard(2, second);
    ASSERT_TRUE(hid::test::eventually([&] { return flow().Described(); })) << (dump(), "");
    EXPECT_EQ(tile("sim-2"), nullptr);
    EXPECT_EQ(second->readByte(0x1D005000), 0xFF);
}

// The file is overwritten during the shift: the next board is not flashed with
// it until the user has said so.
class FileChanged : public StationWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(FileChanged, StopsTheStationAndAsksWhetherToStartAgainWithTheNewFile)
{
    const bool yes = GetParam();
    startStation(makeFirmware(0x1D005000, 0x400, 5));
    std::vector<QString> asked;
    form->Station1->AskRestart = [&](const QString &, const QString &question) {
        asked.push_back(question);
        return yes;
    };
    const Firmware changed = makeFirmware(0x1D005000, 0x600, 6); // another size: seen whatever the clock
    writeFile("firmware.hex", changed.text);
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    plugBoard(1, device);

    ASSERT_TRUE(hid::test::eventually([&] { return !asked.empty(); })) << (dump(), "");
    const QString reason =
        QString::fromStdString(firmwarePath) + " changed on disk since the station started";
    EXPECT_TRUE(asked.front().startsWith(reason)) << qPrintable(asked.front());
    EXPECT_EQ(countOf("Station stopped: " + reason + ": no new board starts"), 1) << (dump(), "");
    if (yes) {
        ASSERT_TRUE(waitForVerdict("sim-1", "PASS")) << (dump(), "");
        expectHolds(*device, changed);
        EXPECT_EQ(view().FileSha256->text().toStdString(),
                  "SHA-256 " + flow::station::Sha256Hex(QByteArray::fromStdString(changed.text)));
        EXPECT_TRUE(form->Station1->Running());
    } else {
        // Stopped: the window has the boards again, and sets this one up as ever.
        ASSERT_TRUE(hid::test::eventually([&] { return flow().Described(); })) << (dump(), "");
        EXPECT_FALSE(form->Station1->Running());
        EXPECT_FALSE(form->A_Station->isChecked());
        EXPECT_EQ(device->readByte(0x1D005000), 0xFF) << "nothing was written";
        EXPECT_EQ(tile("sim-1"), nullptr);
    }
    EXPECT_EQ(asked.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answer, FileChanged, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Yes" : "No"; });

} // namespace
} // namespace workflowtest
