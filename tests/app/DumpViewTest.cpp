/*
 * Checks the hex dump at two levels. Fill is called directly with a byte buffer and a start offset
 * and must return finished text lines, while a shown TForm1 must put such lines into Memo1 when
 * B_Show is clicked or ComboBox1 moves to another entry. The window tests write straight into the
 * form's own DumpImages and read the result back as Memo1's text, so a changed byte reaches the
 * pane only through a new showing. The last test calls ShowDump with bare widgets and a list entry
 * that has no image.
 */
#include "hid/platform/virtual/VirtualHidBus.h"
#include "app/DumpView.h"
#include "app/TForm1.h"
#include "flow/Workflow.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

using app::Fill;

// Has no space at the end: a line of the dump stops at its last digit.
const QString zeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Each byte is its own index modulo 256, so the expected digits follow from the offset: index
// 0xFFF0 holds F0, and index 0x10000 has wrapped round to 00.
std::vector<std::uint8_t> counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// Exact-size buffers, so a read past the end shows under ASan.
struct FillRow {
    const char *name;
    std::vector<std::uint8_t> data;
    std::int32_t start;
    // One entry for each 16 bytes or part of them; an empty list where nothing lies from start on.
    QStringList lines;
};

TEST(Fill, Table)
{
    // Lines count from start, not from a multiple of 16: eight bytes shown from 3 give one line
    // labelled 0003 with the five bytes that remain. The offset has four digits at least and takes
    // a fifth when it needs one, so 0xFFF0 is followed by 10000.
    const FillRow rows[] = {
        {"empty", {}, 0, {}},
        {"startPastTheEnd", counting(16), 16, {}},
        {"oneFullLine", counting(16), 0, {"0000 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}},
        {"upperCaseDigits", {0xAB, 0xCD, 0xEF, 0x9A}, 0, {"0000 AB CD EF 9A"}},
        {"shortLastLine",
         counting(18),
         0,
         {"0000 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "0010 10 11"}},
        {"oneByte", {0x5A}, 0, {"0000 5A"}},
        {"startInsideALine", counting(8), 3, {"0003 03 04 05 06 07"}},
        {"negativeStartReadsAsZero", counting(4), -8, {"0000 00 01 02 03"}},
        {"offsetGrowsPastFourDigits",
         counting(0x10002),
         0xFFF0,
         {"FFF0 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF", "10000 00 01"}},
    };
    for (const FillRow &r : rows)
        EXPECT_EQ(Fill(r.data, r.start), r.lines) << r.name;
}

TEST(Fill, ProgramImageFromBootloaderEndToItsLastByte)
{
    // The size comes from the array's type, so no image has to be built; the assertion below pins
    // the size that the line numbers rest on.
    std::vector<std::uint8_t> program(std::tuple_size_v<decltype(loader::FirmwareImage::PROGRAM_DATA)>);
    ASSERT_EQ(program.size(), 0x55401u);
    program[0x1100] = 0x12;
    program[0x553FF] = 0x7E;
    program.back() = 0xA5;
    const QStringList lines = Fill(program, app::ProgramDumpStart);
    // 0x55401 - 0x1100 = 344833 bytes, which is 21552 full lines and one byte over.
    ASSERT_EQ(lines.size(), 21552 + 1);
    EXPECT_EQ(lines.front(), "1100 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(lines[(0x10000 - 0x1100) / 16], "10000 " + zeros16);
    EXPECT_EQ(lines[lines.size() - 2], "553F0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7E");
    EXPECT_EQ(lines.back(), "55400 A5");
}

// The form must be shown first, because a child widget counts as visible only while its window is.
class DumpInWindow : public ::testing::Test {
protected:
    void SetUp() override { form.show(); }
    loader::FirmwareImage &image() { return form.DumpImages; }
    // An empty pane gives one empty entry here, not an empty list.
    QStringList memoLines() const { return form.Memo1->toPlainText().split('\n'); }
    app::TForm1 form{std::make_shared<hid::platform::VirtualHidBus>()};
};

TEST_F(DumpInWindow, ShowWithNothingChosenShowsProgramMemory)
{
    image().PROGRAM_DATA[0x1100] = 0xC3;
    form.Log("earlier line");
    ASSERT_FALSE(form.ComboBox1->isVisible());
    ASSERT_EQ(form.ComboBox1->currentIndex(), -1);
    // Created after the Log call, so that the change made by that line is not counted.
    QSignalSpy replaced(form.Memo1, &QPlainTextEdit::textChanged);

    form.B_Show->click();

    EXPECT_EQ(replaced.count(), 1); // built whole, then shown once

    EXPECT_TRUE(form.ComboBox1->isVisible());
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form.ComboBox1->currentText(), "Program");
    const QStringList lines = memoLines();
    ASSERT_EQ(lines.size(), 21553);
    EXPECT_EQ(lines.front(), "1100 C3 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(lines.back(), "55400 00");
}

TEST_F(DumpInWindow, ChoosingAnImageShowsItInPlaceOfTheLog)
{
    image().EPROM_DATA[0xFF] = 0xEE;
    image().CONTROL_DATA[0] = 0xC0;
    // The click selects entry 0, so each Down key that follows moves on by exactly one image.
    form.B_Show->click();
    // A user stepping through the list with the keyboard: EEPROM, then Config.
    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    ASSERT_EQ(form.ComboBox1->currentIndex(), 1);
    const QStringList eeprom = memoLines();
    ASSERT_EQ(eeprom.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(eeprom[i].startsWith(QString::asprintf("%.4X ", i * 16))) << eeprom[i].toStdString();
    EXPECT_EQ(eeprom.back(), "00F0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 EE");

    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    ASSERT_EQ(form.ComboBox1->currentIndex(), 2);
    EXPECT_EQ(form.Memo1->toPlainText(), "0000 C0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(DumpInWindow, EachShowingRebuildsFromTheCurrentImage)
{
    form.B_Show->click();
    ASSERT_EQ(memoLines().front(), "1100 " + zeros16);
    image().PROGRAM_DATA[0x1101] = 0x42; // a read-back since
    // The list already stands at entry 0, so this click must rebuild the text without any change
    // of selection.
    form.B_Show->click();
    EXPECT_EQ(memoLines().front(), "1100 00 42 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(DumpInWindow, LaterLogLinesFollowTheDump)
{
    form.B_Show->click();
    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    QTest::keyClick(form.ComboBox1, Qt::Key_Down); // Config: one line
    ASSERT_EQ(form.ComboBox1->currentIndex(), 2);
    form.Log("Device erased");
    // The logged line goes directly below the dump, with no empty line between them.
    EXPECT_EQ(form.Memo1->toPlainText(), "0000 " + zeros16 + "\nDevice erased");
}

TEST(ShowDump, AnIndexWithoutAnImageLeavesThePane)
{
    QComboBox list;
    list.addItems({"Program", "EEPROM", "Config", "Other"});
    list.setCurrentIndex(3);
    list.hide();
    QPlainTextEdit pane("log text");
    // Held on the heap: the program array alone takes 349185 bytes.
    const auto image = std::make_unique<loader::FirmwareImage>();
    // Entry 3 has no image behind it, so the list is still brought into view but the pane keeps
    // its text.
    app::ShowDump(*image, list, pane);
    EXPECT_FALSE(list.isHidden());
    EXPECT_EQ(pane.toPlainText(), "log text");
}

} // namespace
