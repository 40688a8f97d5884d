/*
 * Puts a working main window on a simulated bus and gives tests short helpers to drive it. A test
 * usually plugs a device in, calls openWindow, hands over a firmware through loadFile, clicks the
 * window's buttons and polls the log until an expected line appears. Helpers that touch the window
 * need openWindow first, since the form is null until then. Settings and firmware files share one
 * temporary folder.
 */
#pragma once
// The real main window, offscreen, on the virtual bus with simulated devices:
// a test plugs devices, presses buttons and reads the log as a user would.
#include "app/ErrorReport.h"
#include "app/OpenDialog.h"
#include "app/TForm1.h"
#include "flow/Workflow.h"
#include "hid/HidTestSupport.h"
#include "loader/HexTestFiles.h"
#include "sim/SimulatedBus.h"
#include "support/Firmware.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace workflowtest {

using Bytes = std::vector<std::uint8_t>;

using testsupport::Firmware;
using testsupport::makeFirmware;

// Chooses a fixed file instead of showing the file dialog.
class ChosenFile : public app::OpenDialog {
public:
    ChosenFile(QWidget *parent, std::string path) : OpenDialog(parent), path_(std::move(path)) {}
    bool Execute() override
    {
        FileName = QString::fromStdString(path_);
        return true;
    }

private:
    std::string path_;
};

class WindowFlow : public hid::test::VirtualBusTest {
protected:
    void SetUp() override
    {
        VirtualBusTest::SetUp();
    }
    // The window was built on the base fixture's bus, so it goes before the base tears down. It
    // also has to go before workDir_, which as the last member is destroyed first.
    void TearDown() override
    {
        form.reset();
        VirtualBusTest::TearDown();
    }

    // The window as the program makes it, its waits a tenth as long.
    void openWindow(const std::function<void()> &beforeShowing = {})
    {
        form = std::make_unique<app::TForm1>(bus);
        form->Errors.Presenter = [this](const QString &message) { errors.push_back(message.toStdString()); };
        form->HidDevice1->ErrorPresenter = recordingPresenter();
        // Whole-number division: a 250 ms wait sleeps 25 ms, and one under 10 ms sleeps 0 ms.
        flow().setSleep([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms / 10); });
        flow().setSettingsFolder(workDir_.file(""));
        limits.blockPause = std::chrono::milliseconds(1);
        flow().setReplyLimits(limits);
        // Runs once the form and its flow exist but before anything is shown. The default empty
        // function is skipped, as calling it would throw.
        if (beforeShowing)
            beforeShowing();
        form->show();
    }
    flow::Workflow &flow() { return *form->Flow; }
    // Changed limits take effect for the runs that start after.
    void setLimits(const std::function<void(flow::ReplyLimits &)> &change)
    {
        change(limits);
        flow().setReplyLimits(limits);
    }
    // Kept between calls, so each setLimits builds on the earlier ones. openWindow sets blockPause
    // to 1 ms, so a different pause must be set after it.
    flow::ReplyLimits limits;
    // The first activation has run: it hooks the list's change event.
    bool activated() const { return static_cast<bool>(form->HidDevices1->OnDeviceChange); }

    std::filesystem::path settingsFolder() const { return workDir_.file(""); }
    void writeInit(const std::string &contents) { std::ofstream(workDir_.file("init.txt")) << contents; }
    std::string writeFile(const std::string &name, const std::string &contents)
    {
        std::ofstream(workDir_.file(name), std::ios::binary) << contents;
        return workDir_.file(name);
    }
    std::string loadedPath() const { return workDir_.file("firmware.hex"); }
    void loadFile(const Firmware &firmware)
    {
        // The dialog is replaced before the click that needs it. The file name is fixed, so a
        // second load overwrites the first file.
        form->setOpenDialog(
            std::make_unique<ChosenFile>(form.get(), writeFile("firmware.hex", firmware.text)));
        form->B_Load->click();
    }

    void dump() const
    {
        for (const auto &l : logLines())
            std::fprintf(stderr, "LOG: %s\n", qPrintable(l));
    }
    QStringList logLines() const { return form->Memo1->toPlainText().split(QLatin1Char('\n')); }
    int countOf(const QString &line) const { return static_cast<int>(logLines().count(line)); }
    bool waitForLine(const QString &line, int timeoutMs = 15000)
    {
        // Matches a whole line anywhere in the log, so one left by an earlier run also satisfies
        // it.
        return hid::test::eventually([&] { return logLines().contains(line); }, timeoutMs);
    }
    // The lines from the first one equal to `from` on.
    QStringList linesFrom(const QString &from) const
    {
        const QStringList lines = logLines();
        const auto at = lines.indexOf(from);
        return at < 0 ? QStringList{} : lines.mid(at);
    }

    // Checks only the addresses the firmware names. The first three mismatches are spelled out and
    // the rest just counted: ten wrong bytes give three detailed failures and a final count of 10.
    template <class Device> static void expectHolds(const Device &device, const Firmware &firmware)
    {
        int wrong = 0;
        for (const auto &[address, value] : firmware.bytes) {
            if (device.readByte(address) != value && ++wrong <= 3)
                ADD_FAILURE() << std::hex << "flash at " << address << " reads "
                              << int{device.readByte(address)} << ", the file has " << int{value};
        }
        EXPECT_EQ(wrong, 0);
    }

    sim::SimulatedBus simulated{bus};
    std::unique_ptr<app::TForm1> form;
    std::vector<std::string> errors;

private:
    hextest::TempDir workDir_;
};

} // namespace workflowtest
