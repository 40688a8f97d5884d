// What init.txt says beyond the file and the device: the loader-init sequence,
// a log file, and why a window would otherwise wait for ever in silence.
#include "WindowFlowFixture.h"

#include "sim/ApplicationDevice.h"
#include "sim/FramedBootloader.h"

#include <mutex>
#include <sstream>

namespace workflowtest {
namespace {

class SettingsFile : public WindowFlow {
protected:
    std::string settingsPath() const { return (flowFolder() / "init.txt").string(); }
    std::filesystem::path flowFolder() const { return settingsFolder(); }
    bool waitForClose(int timeoutMs = 20000)
    {
        return hid::test::eventually([&] { return !form->isVisible(); }, timeoutMs);
    }
    static std::string contentsOf(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Originally the mark became part of the "File" key: nothing was loaded, and the
// window waited for ever with nothing in the log.
TEST_F(SettingsFile, AByteOrderMarkInFrontOfTheFileKeyIsSkipped_mended)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo(), device);
    const Firmware firmware = makeFirmware(0x1D005000, 0x100, 2);
    writeInit("\xEF\xBB\xBF" "File=" + writeFile("firmware.hex", firmware.text) + "\r\nPid=003C\r\n");
    openWindow();

    ASSERT_TRUE(waitForClose()) << (dump(), "");
    expectHolds(*device, firmware);
}

TEST_F(SettingsFile, NoFirmwareFileAndUnknownKeysAreLoggedOnceEach)
{
    writeInit("Fiel=app.hex\nPdi=003C\nFiel=again.hex\n");
    openWindow();
    const QString file = QString::fromStdString(settingsPath());
    const QStringList said{file + ": names no firmware file (File=); nothing is loaded",
                           file + ": unknown key \"Fiel\" ignored", file + ": unknown key \"Pdi\" ignored"};
    ASSERT_TRUE(waitForLine(said.last())) << (dump(), "");
    EXPECT_EQ(linesFrom(said.first()).mid(0, 3), said);

    form->FormActivate(); // every activation reads the file again: the same words are not said again
    for (const QString &line : said)
        EXPECT_EQ(countOf(line), 1) << qPrintable(line);

    writeInit("Fiel=app.hex\n"); // changed: said anew
    form->FormActivate();
    EXPECT_EQ(countOf(said[0]), 2) << (dump(), "");
    EXPECT_EQ(countOf(said[1]), 2);
    EXPECT_FALSE(flow().AutoLoad());
}

// Answers nothing; records whether anything was sent to it.
class RecordingApplication : public sim::SimDevice {
public:
    sim::Response receive(std::span<const std::uint8_t>) override
    {
        std::lock_guard lock(mutex_);
        ++reports_;
        return {};
    }
    std::chrono::nanoseconds reportTime() const override { return {}; }
    int reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    int reports_ = 0;
};

TEST_F(SettingsFile, TheLoaderInitSequenceGivenReachesTheApplication)
{
    auto bootloader = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    sim::ApplicationOptions options;
    options.loaderInit = "$C3,$01,$7F";
    options.restartDelay = std::chrono::milliseconds(20);
    simulated.plugApplication(sim::applicationInfo(), std::make_shared<sim::ApplicationDevice>(options),
                              sim::bootloaderInfo(), bootloader);
    const Firmware firmware = makeFirmware(0x1D005000, 0x200, 6);
    writeInit("File=" + writeFile("firmware.hex", firmware.text) + "\nPid=0001\nLoaderInit=C3017F\n");
    openWindow();

    ASSERT_TRUE(waitForClose()) << (dump(), "");
    expectHolds(*bootloader, firmware);
}

TEST_F(SettingsFile, ABadLoaderInitSequenceIsLoggedAndNothingIsSent)
{
    auto application = std::make_shared<RecordingApplication>();
    simulated.plug(sim::applicationInfo(), application);
    writeInit("File=" + writeFile("firmware.hex", makeFirmware(0x1D005000, 0x100).text) +
              "\nPid=0001\nLoaderInit=$A5,,$11\n");
    openWindow();

    ASSERT_TRUE(waitForLine("Loader init not sent: no valid sequence")) << (dump(), "");
    EXPECT_EQ(countOf(QString::fromStdString(settingsPath()) +
                      ": LoaderInit: the loader-init sequence's value 2 (\"\") is not a number: decimal, or "
                      "hexadecimal after \"$\"; no loader-init report is sent"),
              1)
        << (dump(), "");
    EXPECT_EQ(application->reports(), 0);
    EXPECT_TRUE(flow().LoaderInit().empty());
}

TEST_F(SettingsFile, LogAppendsEveryLineToItsFileAsItIsWritten)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo(), device);
    const std::string logPath = writeFile("station.log", "an earlier run\n");
    writeInit("File=" + writeFile("firmware.hex", makeFirmware(0x1D005000, 0x100).text) +
              "\nPid=003C\nLog=" + logPath + "\n");
    openWindow();

    ASSERT_TRUE(waitForClose()) << (dump(), "");
    // The scan's lines came before the settings were read; they are in the file too.
    const QString pane = form->Memo1->toPlainText();
    ASSERT_TRUE(pane.startsWith("\nBootLoader Found\n")) << qPrintable(pane);
    EXPECT_EQ(contentsOf(logPath), "an earlier run\n" + pane.mid(1).toStdString() + "\n");
    form->Log("one more");
    EXPECT_EQ(contentsOf(logPath), "an earlier run\n" + pane.mid(1).toStdString() + "\none more\n")
        << "written as it is logged, not when the window ends";
}

TEST_F(SettingsFile, ALogFileThatCannotBeOpenedIsSaidOnce)
{
    const std::string logPath = writeFile("missing-folder", "") + "/station.log"; // a file is no folder
    writeInit("Log=" + logPath + "\n");
    openWindow();
    const QString line = "Log file " + QString::fromStdString(logPath) + " cannot be opened: ";
    const auto said = [&] {
        const QStringList lines = logLines();
        return std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(line); });
    };
    ASSERT_TRUE(hid::test::eventually([&] { return said() > 0; })) << (dump(), "");
    form->FormActivate();
    form->FormActivate();
    EXPECT_EQ(said(), 1) << (dump(), "");
}

} // namespace
} // namespace workflowtest
