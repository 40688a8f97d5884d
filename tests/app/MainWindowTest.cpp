/*
 * Drives the main window through its own buttons, menu and keys, on a virtual HID bus, and reads
 * the outcome from its title, its log pane and the records it holds. Layout, tab order, resizing
 * and the tables filled at creation come first, then loading a hex file and saving the log. The
 * file dialogs are replaced by subclasses that answer at once with a fixed path; they must be set
 * before the click or key that asks for them. Errors are caught by setting the window's
 * Errors.Presenter, which collects the messages in a list.
 */
#include "hid/platform/virtual/VirtualHidBus.h"
#include "app/Caption.h"
#include "app/ErrorReport.h"
#include "app/OpenDialog.h"
#include "app/TForm1.h"
#include "flow/Workflow.h"
#include "loader/DeviceTable.h"
#include "picboot_version.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using app::TForm1;

struct Designed {
    const char *name;
    const char *text;
    QRect geometry;
    // Compared with isVisible, which is true only once the window itself is shown.
    bool visible;
};

// Layout as designed: name, caption, left/top/width/height, visible at start.
const Designed kControls[] = {
    {"B_Load", "Load File", {15, 48, 75, 25}, true},
    {"C_Devices", "C_Devices", {176, 8, 256, 23}, true},
    {"B_Connect", "Connect", {450, 8, 75, 25}, true},
    {"B_Verify", "Verify", {15, 80, 75, 25}, true},
    {"B_Program", "Program", {96, 80, 75, 25}, true},
    {"B_Reset", "Reset", {450, 80, 75, 25}, true},
    {"B_Show", "Show Data", {357, 48, 75, 25}, false},
    {"ComboBox1", "", {450, 48, 75, 23}, false},
    {"B_dev_load", "Load Device", {96, 48, 75, 25}, false},
    {"ProgressBar1", "", {16, 112, 316, 10}, true},
    {"B_Erase", "Erase", {176, 80, 75, 25}, true},
    {"ComboBox2", "16", {392, 80, 40, 23}, true},
    {"Label1", "Bits", {365, 84, 19, 15}, true},
    {"erase_state", "erase befor prog", {176, 52, 106, 19}, true},
    {"config_words", "config words", {340, 106, 100, 19}, true},
    {"boot_area", "bootloader area", {258, 84, 104, 19}, true},
    {"no_eeprom", "no EEPROM", {440, 106, 85, 19}, true},
};

// A combo box answers with its current entry, so one with nothing chosen gives an empty string; so
// does a widget of any other type, such as the progress bar.
QString textOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    return {};
}

// Each test gets a new window, already shown, so no log text or loaded file carries over from one
// test to the next.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override { form.show(); }
    TForm1 form{std::make_shared<hid::platform::VirtualHidBus>()};
};

TEST_F(MainWindow, ControlsStandAsDesigned)
{
    EXPECT_EQ(form.windowTitle(), "BootLoader");
    EXPECT_EQ(form.size(), QSize(537, 280));
    for (const Designed &d : kControls) {
        SCOPED_TRACE(d.name);
        // Found by object name, so a control that was renamed fails here even if it looks the
        // same.
        auto *w = form.findChild<QWidget *>(QString::fromLatin1(d.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), d.geometry);
        EXPECT_EQ(textOf(w), QString::fromLatin1(d.text));
        EXPECT_EQ(w->isVisible(), d.visible);
        EXPECT_TRUE(w->isEnabled());
    }
    EXPECT_TRUE(form.erase_state->isChecked());
    EXPECT_FALSE(form.config_words->isChecked()) << "configuration words only when asked for, at every start";
    EXPECT_FALSE(form.boot_area->isChecked());
    EXPECT_FALSE(form.no_eeprom->isChecked());
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    // Filled from the start although hidden and with nothing chosen.
    EXPECT_EQ(form.ComboBox1->count(), 3);
    EXPECT_EQ(form.ComboBox2->count(), 3);
    // The timer is set up with its interval but must not run yet.
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 10);
}

TEST_F(MainWindow, TabOrderIsAsDesigned)
{
    // Names only the controls that matter for the order; the labels are not in it.
    const QStringList designed = {"B_Load",       "Memo1",   "C_Devices", "B_Connect",  "B_Verify",
                                  "B_Program",    "B_Reset", "B_Show",    "ComboBox1",  "B_dev_load",
                                  "ProgressBar1", "B_Erase", "ComboBox2", "erase_state",
                                  "config_words", "boot_area",  "no_eeprom"};
    QStringList chain;
    QWidget *w = form.B_Load;
    do {
        // The chain also passes through widgets that are not listed, such as the inner parts of
        // compound controls, so only the listed names are collected.
        if (designed.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != form.B_Load && chain.size() < designed.size());
    EXPECT_EQ(chain, designed);
}

TEST_F(MainWindow, LogStartsWithOneEmptyLineInCourier)
{
    EXPECT_EQ(form.Memo1->toPlainText(), "");
    // An empty document still has one block. Log adds a new block after it, so that first one
    // stays as an empty line and the text later begins with a line break.
    EXPECT_EQ(form.Memo1->document()->blockCount(), 1);
    EXPECT_EQ(form.Memo1->font().pixelSize(), 16);
    EXPECT_TRUE(form.Memo1->font().fixedPitch());
    form.Log("first");
    form.Log("second");
    EXPECT_EQ(form.Memo1->toPlainText(), "\nfirst\nsecond");
}

TEST_F(MainWindow, ResizeKeepsLogAndVersionLabelInPlace)
{
    // At the designed size of 537 by 280 the log is 537 - 32 = 505 wide. With a label 15 high, its
    // height is 280 - 128 - 15 - 5 = 132.
    EXPECT_EQ(form.Memo1->size(), QSize(505, 132));
    EXPECT_EQ(form.Version->y(), 265);
    // QRect::bottom gives the last row inside the rectangle, one less than top plus height, hence
    // the 1; the 5 is the gap above the label.
    EXPECT_EQ(form.Memo1->geometry().bottom() + 1 + 5, form.Version->y());
    form.resize(700, 400);
    // The same margins must hold at another size: the log takes up all the growth and the label
    // stays at the bottom edge.
    EXPECT_EQ(form.Memo1->size(), QSize(700 - 32, 400 - 128 - form.Version->height() - 5));
    EXPECT_EQ(form.Version->y(), 400 - form.Version->height());
}

TEST_F(MainWindow, VersionLabelShowsFixedVersionAndCredit)
{
    EXPECT_STREQ(PICBOOT_FILE_VERSION, "2.1.0.23"); // the build's version, which the label does not read
    EXPECT_TRUE(form.Version->text().startsWith("Version 2.1.0 "));
    // Something must follow the version number, but its wording is not fixed here.
    EXPECT_GT(form.Version->text().size(), QString("Version 2.1.0 ").size());
}

// The boot-info step turns a device id into a part name and a data width; both
// tables must be there once the window exists.
TEST(MainWindowCreation, FillsTheDeviceTableAndTheCpuFamilies)
{
    // Creating the window is what fills the tables, so it must come before the lookups; it need
    // not be shown.
    TForm1 created(std::make_shared<hid::platform::VirtualHidBus>());
    std::string name;
    // Starts at a value that no part can have, so a lookup that sets nothing shows.
    std::int32_t size = -1;
    loader::Get_Device(0x07802053, name, size);
    EXPECT_EQ(name, "PIC32MX254F128B");
    EXPECT_EQ(size, 131072);
    EXPECT_EQ(loader::CPU_Size(name), 32);
    EXPECT_EQ(loader::CPU_Size("dsPIC30F2020"), 16);
}

TEST(CaptionRule, Table)
{
    // n is the number of characters kept from the end of the path. With 26 of 30 the first four go
    // and the caption ends in "...e/user/firmware/app_v1.hex"; from 30 on the path stands whole,
    // without dots. Zero and negative counts keep nothing of the path.
    const QString path30 = "/home/user/firmware/app_v1.hex";
    ASSERT_EQ(path30.size(), 30);
    struct Row {
        const char *name;
        QString path;
        int n;
        QString caption;
    } rows[] = {
        {"cutAtDesignedWidth", path30, 26, "BootLoader -- ..." + path30.right(26)},
        {"wholeWhenItFits", path30, 30, "BootLoader -- " + path30},
        {"wholeWhenNIsLarger", path30, 100, "BootLoader -- " + path30},
        {"zeroShowsDotsOnly", path30, 0, "BootLoader -- ..."},
        {"negativeShowsDotsOnly", path30, -3, "BootLoader -- ..."},
    };
    for (const Row &r : rows)
        EXPECT_EQ(app::captionForPath(r.path, r.n), r.caption) << r.name;
}

// Answers for the open dialog without showing it: a path means the user chose that file, an empty
// path means the dialog was cancelled.
class ChosenFile : public app::OpenDialog {
public:
    explicit ChosenFile(QString path) : OpenDialog(nullptr), path_(std::move(path)) {}
    bool Execute() override
    {
        // Noted before the answer, so the filter the window set is known even when the dialog is
        // cancelled.
        seenFilter = Filter;
        if (path_.isEmpty())
            return false;
        FileName = path_;
        return true;
    }
    QString seenFilter;

private:
    QString path_;
};

// Adds to the window a temporary folder for the files and a way to choose one of them. The folder
// and its contents go when the test ends.
class LoadFile : public MainWindow {
protected:
    QString writeHex(const QString &name, const std::string &text)
    {
        const QString path = dir.filePath(name);
        // The unnamed stream is destroyed at the end of this statement, which writes out and
        // closes the file before the path is handed back.
        std::ofstream(path.toStdString()) << text;
        return path;
    }
    ChosenFile *choose(const QString &path)
    {
        auto dialog = std::make_unique<ChosenFile>(path);
        // The form takes ownership, so the returned pointer may be used only while the form still
        // holds this dialog.
        ChosenFile *raw = dialog.get();
        form.setOpenDialog(std::move(dialog));
        return raw;
    }
    QTemporaryDir dir;
};

TEST_F(LoadFile, LoadedFileShowsInCaptionAndLog)
{
    // Four data bytes at address 0, then the end-of-file record. The checksum brings the sum of
    // the record's bytes to zero modulo 256: 04 + 01 + 02 + 03 + 04 = 0E, and 0E + F2 = 100.
    const QString path = writeHex("a.hex", ":0400000001020304F2\n:00000001FF\n");
    ChosenFile *dialog = choose(path);
    form.B_Load->click();
    EXPECT_EQ(dialog->seenFilter, "Hex file|*.hex");
    // The end-of-file record is kept as well, so two lines give two records.
    EXPECT_EQ(static_cast<int>(form.Flow->Records()->HEX_DATA.size()), 2);
    // The window's width divided by 20 gives the characters kept: 537 / 20 = 26 in whole numbers.
    EXPECT_EQ(form.windowTitle(), app::captionForPath(path, 537 / 20));
    EXPECT_TRUE(form.Memo1->toPlainText().endsWith("\nFile: " + path + " loaded"));
}

TEST_F(LoadFile, CancelOrMissingFileChangesNothing)
{
    // The empty path is a cancelled dialog, the other a chosen file that does not exist. Both run
    // on the same window, so the second pass would also show anything left by the first.
    for (const QString &path : {QString(), dir.filePath("missing.hex")}) {
        choose(path);
        form.B_Load->click();
        EXPECT_EQ(form.windowTitle(), "BootLoader");
        EXPECT_EQ(form.Memo1->toPlainText(), "");
    }
}

struct RefusedFile {
    const char *name;
    std::string text;
    // The exact message, expected both in the error report and at the end of the log line.
    const char *reason;
};

class RefusedFiles : public LoadFile, public ::testing::WithParamInterface<RefusedFile> {};

// The log keeps why nothing was loaded; originally only the error report said so,
// and a file cut short (no end-of-file record) loaded without a word.
TEST_P(RefusedFiles, AreReportedLoggedAndNothingIsLoaded)
{
    QStringList reported;
    form.Errors.Presenter = [&](const QString &m) { reported << m; };
    const QString path = writeHex("bad.hex", GetParam().text);
    choose(path);
    form.B_Load->click();
    // Exactly one report, which also makes reading the first entry below valid.
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].toStdString(), GetParam().reason);
    EXPECT_EQ(form.windowTitle(), "BootLoader");
    // No part of a refused file may stay: in the cut-short case the data record itself is well
    // formed, yet it is not kept.
    EXPECT_EQ(static_cast<int>(form.Flow->Records()->HEX_DATA.size()), 0);
    EXPECT_EQ(form.Memo1->toPlainText().toStdString(),
              "\nFile: " + path.toStdString() + " not loaded: " + GetParam().reason);
}

// The first file has a G where a hexadecimal digit belongs, in the fourth data byte. The second
// has a correct data record and simply stops. The lambda makes the row's name the end of the
// test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFiles,
    ::testing::Values(RefusedFile{"notHexadecimal_mended", ":04000000010203G4F2\n:00000001FF\n",
                                  "Line 1: \"$G4\" is an invalid integer"},
                      RefusedFile{"cutShort_mended", ":0400000001020304F2\n",
                                  "no end-of-file record: the file may be incomplete"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoadFile, BadFileIsReportedAndTheWindowGoesOn)
{
    QStringList reported;
    form.Errors.Presenter = [&](const QString &m) { reported << m; };
    // Holds a bad digit and also lacks the end-of-file record; the digit is what gets reported.
    choose(writeHex("bad.hex", ":04000000010203G4F2\n"));
    form.B_Load->click();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains("\"$G4\" is an invalid integer")) << reported[0].toStdString();
    EXPECT_EQ(form.windowTitle(), "BootLoader");
    // The window still answers.
    choose(writeHex("good.hex", ":00000001FF\n"));
    form.B_Load->click();
    // A file with nothing but the end-of-file record counts as loaded, so the title changes after
    // the earlier failure.
    EXPECT_NE(form.windowTitle(), "BootLoader");
}

// Two windows, two reports: an error in one reaches only its own presenter.
TEST(ErrorReportPerWindow, AnErrorReachesOnlyItsOwnWindowsPresenter)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.hex");
    std::ofstream(bad.toStdString()) << ":04000000010203G4F2\n";
    // Both windows exist at the same time, so a presenter shared between them would send the
    // report to the wrong list.
    TForm1 first{std::make_shared<hid::platform::VirtualHidBus>()};
    TForm1 second{std::make_shared<hid::platform::VirtualHidBus>()};
    QStringList toFirst, toSecond;
    first.Errors.Presenter = [&](const QString &m) { toFirst << m; };
    second.Errors.Presenter = [&](const QString &m) { toSecond << m; };
    first.setOpenDialog(std::make_unique<ChosenFile>(bad));

    first.B_Load->click();

    EXPECT_EQ(toFirst.size(), 1);
    EXPECT_TRUE(toSecond.isEmpty());
}

// Chooses a fixed file to save to instead of showing the dialog.
class SaveTo : public app::SaveDialog {
public:
    explicit SaveTo(QString path) : SaveDialog(nullptr), path_(std::move(path)) {}
    bool Execute() override
    {
        // An empty path stands for a cancelled dialog, as in ChosenFile.
        if (path_.isEmpty())
            return false;
        FileName = path_;
        return true;
    }

private:
    QString path_;
};

class SaveLog : public MainWindow {
protected:
    // Read in binary, so line ends are compared as they were written. A file that cannot be opened
    // gives an empty string, and the comparison in the test then fails.
    static std::string contentsOf(const QString &path)
    {
        std::ifstream in(path.toStdString(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    QTemporaryDir dir;
};

TEST_F(SaveLog, WritesWhatThePaneShowsFromItsMenuAndItsKey)
{
    form.Log("BootLoader Found");
    form.Log("Verification successfull");
    // Taken before any saving, to serve both as the expected content and as proof that the pane
    // stays the same.
    const QString pane = form.Memo1->toPlainText();

    const QString byMenu = dir.filePath("menu.txt");
    form.setSaveDialog(std::make_unique<SaveTo>(byMenu));
    // The menu must live until its entry has been triggered, because the list holds plain pointers
    // to actions.
    const std::unique_ptr<QMenu> menu = form.LogMenu();
    const QList<QAction *> entries = menu->actions();
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [](QAction *a) { return a->text() == "Save Log..."; });
    ASSERT_NE(entry, entries.end());
    (*entry)->trigger();
    // The file is the pane's text with one line break added at the end.
    EXPECT_EQ(contentsOf(byMenu), pane.toStdString() + "\n");

    const QString byKey = dir.filePath("key.txt");
    // A new path, so the file saved by the menu cannot pass for the one saved by the key.
    form.setSaveDialog(std::make_unique<SaveTo>(byKey));
    form.activateWindow();
    // A shortcut is delivered only in an active window, and activation may take a moment, so the
    // test waits for it before pressing Ctrl+S.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(form.Memo1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(contentsOf(byKey), pane.toStdString() + "\n");
    EXPECT_EQ(form.Memo1->toPlainText(), pane) << "saving adds nothing to the log";
}

TEST_F(SaveLog, AFileThatCannotBeWrittenIsReported)
{
    QStringList reported;
    form.Errors.Presenter = [&](const QString &m) { reported << m; };
    // The parent folder does not exist, so the file cannot be created whatever rights the user
    // has.
    const QString path = dir.filePath("no-such-folder/log.txt");
    form.setSaveDialog(std::make_unique<SaveTo>(path));
    form.A_SaveLog->trigger();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].startsWith(path + ": the log cannot be saved: ")) << reported[0].toStdString();

    form.setSaveDialog(std::make_unique<SaveTo>(QString())); // cancelled
    form.A_SaveLog->trigger();
    // Still the one report from before: cancelling is not an error.
    EXPECT_EQ(reported.size(), 1);
}

} // namespace
