// What the command line's options do, the window's controls do too: the file's
// EEPROM left out, a file over the bootloader's area let through, the hidden
// read-back reached from the log's menu and a key, the log saved.
#include "WindowFlowFixture.h"

#include "app/DumpView.h"
#include "sim/EightBitBootloader.h"

#include <QAction>
#include <QMenu>
#include <QTest>

namespace workflowtest {
namespace {

class WindowOptions : public WindowFlow {
protected:
    // The test keeps a shared pointer to the plugged device, so it can read the device's memory
    // directly once the window has finished with it.
    std::shared_ptr<sim::EightBitBootloader> plugEightBit()
    {
        auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
        simulated.plug(sim::bootloaderInfo(), device);
        return device;
    }
    // The line reports EEPROM at F00000 with 0x100 (256) bytes. Tests wait for it before they load
    // a file or start a run.
    bool waitForQuery() { return waitForLine("eeprom memory  start F00000 size 000100"); }
};

struct EepromCase {
    const char *name;
    bool noEeprom; // the window's "no EEPROM" ticked
    // The whole log line expected exactly once after the run.
    const char *line;
};

class EepromOption : public WindowOptions, public ::testing::WithParamInterface<EepromCase> {};

TEST_P(EepromOption, LeavesTheFilesEepromOutOnlyWhenTicked)
{
    const EepromCase &c = GetParam();
    auto device = plugEightBit();
    const std::vector<std::uint8_t> eeprom{0x11, 0x22, 0x33, 0x44};
    Firmware firmware = makeFirmware(0x1000, 0x40);
    // The EEPROM records go in just before the end-of-file record, which must stay last. Extended
    // address 0x00F0 supplies the upper 16 bits, so offset 0 becomes F00000 and the four bytes
    // fill F00000-F00003. Only the text changes; firmware.bytes still lists program memory alone.
    firmware.text.insert(firmware.text.size() - hextest::endOfFile.size(),
                         hextest::extendedAddress(0x00F0) + hextest::record(0x00, 0x0000, eeprom));
    // The first cell's value stands for all four in the ticked case. It must differ from the
    // file's first byte, or an untouched cell would look the same as a written one.
    const std::uint8_t before = device->readByte(0xF00000);
    ASSERT_NE(before, eeprom[0]);
    openWindow();
    ASSERT_TRUE(waitForQuery());
    EXPECT_FALSE(form->no_eeprom->isChecked()) << "off at every start";
    form->no_eeprom->setChecked(c.noEeprom);
    loadFile(firmware);

    form->B_Program->click();
    // The comma expression dumps the log and streams an empty string; the macro evaluates it only
    // when the assertion fails.
    ASSERT_TRUE(waitForLine("Verification successfull", 30000)) << (dump(), "");
    EXPECT_EQ(countOf(c.line), 1) << (dump(), "");
    for (std::size_t i = 0; i < eeprom.size(); ++i)
        EXPECT_EQ(device->readByte(0xF00000 + static_cast<std::uint32_t>(i)), c.noEeprom ? before : eeprom[i]);
    expectHolds(*device, makeFirmware(0x1000, 0x40));
}

INSTANTIATE_TEST_SUITE_P(Cases, EepromOption,
                         ::testing::Values(EepromCase{"Unticked", false, "EEPROM F00000-F00003: 4 bytes, written"},
                                           EepromCase{"Ticked", true,
                                                      "EEPROM F00000-F00003: 4 bytes, not written (the no EEPROM "
                                                      "option)"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The refusal names the window's own control; ticked, the file goes, and still
// nothing reaches the bootloader's block.
TEST_F(WindowOptions, AFileOverTheBootloaderGoesOnlyWithTheBootloaderAreaOption)
{
    auto device = plugEightBit();
    openWindow();
    ASSERT_TRUE(waitForQuery());
    const Firmware firmware = makeFirmware(0x1000, 0x100, 3);
    Firmware loaded = firmware;
    // Sixteen bytes at 000800-00080F, below the 001000 start of program memory. They go into the
    // copy only, so firmware still describes just what the device should hold afterwards.
    loaded.text = hextest::data(0x0800, 16) + firmware.text;
    loadFile(loaded);
    EXPECT_FALSE(form->boot_area->isChecked()) << "off at every start";

    form->B_Program->click();
    // Read straight after the click without waiting: the refusal is logged within the click
    // itself, and no run starts.
    EXPECT_EQ(logLines().last(),
              "File refused: 000800-00080F (16 bytes) lies in the bootloader's area below program memory (001000): "
              "link the application for the bootloader's offset (the bootloader area option to go on anyway)");
    EXPECT_FALSE(flow().RunRunning());

    // The file is not loaded again; the option applies to the one already in the window at the
    // next click.
    form->boot_area->setChecked(true);
    form->B_Program->click();
    ASSERT_TRUE(waitForLine("Verification successfull", 30000)) << (dump(), "");
    EXPECT_EQ(countOf("bootloader area 000800-00080F: 16 bytes, not written (the bootloader's own block)"), 1);
    expectHolds(*device, firmware);
    // FF is what erased flash reads. The first of the sixteen addresses is sampled here.
    EXPECT_EQ(device->readByte(0x0800), 0xFF);
}

struct ReadBackCase {
    const char *name;
    bool byKey; // F5; otherwise the log's context menu
};

class ReadBackReached : public WindowOptions, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackReached, FromTheLogsMenuOrItsKeyAsTheHiddenButtonDoes)
{
    auto device = plugEightBit();
    const Firmware firmware = makeFirmware(0x1100, 0x40, 21);
    // Written straight into the simulated flash, so the read-back has known contents to find
    // without a programming run before it.
    for (const auto &[address, value] : firmware.bytes)
        device->flash().program(address, Bytes{value});
    openWindow();
    ASSERT_TRUE(waitForQuery());

    if (GetParam().byKey) {
        // Shortcuts fire only in the active window, so the key press waits for activation.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form->Memo1, Qt::Key_F5);
    } else {
        // The menu is held in a local because the action pointers taken from it are used until the
        // trigger below.
        const std::unique_ptr<QMenu> menu = form->LogMenu();
        const QList<QAction *> entries = menu->actions();
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [](QAction *a) { return a->text() == "Load Device"; });
        // Stops here if no entry matched, since the next lines dereference the iterator.
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ((*entry)->shortcut(), QKeySequence(Qt::Key_F5));
        (*entry)->trigger();
    }
    ASSERT_TRUE(waitForLine("Load config data", 30000)) << (dump(), "");
    // The log line can appear while the run is still going, so the image is compared only after
    // the run has ended.
    ASSERT_TRUE(hid::test::eventually([&] { return !flow().RunRunning(); }));
    // The image is indexed by device address, with no offset: the byte for 001100 is at index
    // 0x1100.
    for (const auto &[address, value] : firmware.bytes)
        ASSERT_EQ(form->DumpImages.PROGRAM_DATA[address], value) << std::hex << address;
    EXPECT_FALSE(form->B_dev_load->isVisible()) << "the button stays hidden";
    EXPECT_FALSE(form->B_Show->isVisible());

    if (GetParam().byKey)
        QTest::keyClick(form->Memo1, Qt::Key_F6);
    else
        form->A_Show->trigger();
    // The dump replaces the log in the same memo, so its text must now begin with the first line
    // that Fill produces from the image just read.
    EXPECT_TRUE(form->Memo1->toPlainText().startsWith(
        app::Fill(form->DumpImages.PROGRAM_DATA, app::ProgramDumpStart).first()));
    EXPECT_TRUE(form->ComboBox1->isVisible()) << "the dump shows its chooser, as the hidden button does";
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadBackReached,
                         ::testing::Values(ReadBackCase{"ContextMenu", false}, ReadBackCase{"Key", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace workflowtest
