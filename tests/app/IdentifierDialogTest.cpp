/*
 * Checks the dialog that edits the vendor and product identifiers, and EditIdentifiers, which
 * drives it. TForm2 itself is tested for layout, tab order and the result code of each way to
 * close it, in a real modal loop. EditIdentifiers is tested through a subclass whose Execute types
 * and clicks at once, so no event loop runs: the numbers go into the edits as hexadecimal text,
 * and come back from them only when the dialog ends with OK.
 */
#include "app/TForm2.h"
#include "loader/Convert.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using app::TForm2;

// The name is the widget's object name, by which the test finds it in the dialog.
struct Designed {
    const char *name;
    const char *text;
    QRect geometry;
};

const Designed kControls[] = {
    {"Label1", "VendorID", {8, 11, 48, 15}},   {"Edit1", "Edit1", {64, 8, 80, 23}},
    {"Label2", "ProducID", {168, 11, 49, 15}}, {"Edit2", "Edit2", {224, 8, 80, 23}},
    {"Button1", "OK", {80, 40, 75, 25}},       {"Button2", "Cancel", {173, 40, 75, 25}},
};

// Widgets share no common text accessor, so the type decides which one is read; a widget of
// another type gives an empty string.
QString textOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    return {};
}

TEST(IdentifierDialog, ControlsStandAsDesigned)
{
    TForm2 dialog;
    EXPECT_EQ(dialog.windowTitle(), "BootLoder ID");
    EXPECT_EQ(dialog.size(), QSize(323, 77));
    EXPECT_FALSE(dialog.isVisible());
    for (const Designed &d : kControls) {
        // Names the control in the message of any check that fails during this pass.
        SCOPED_TRACE(d.name);
        auto *w = dialog.findChild<QWidget *>(QString::fromLatin1(d.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), d.geometry);
        EXPECT_EQ(textOf(w), QString::fromLatin1(d.text));
        // Captions fit their designed boxes in the compact font.
        if (!qobject_cast<QLineEdit *>(w)) {
            // The text of an edit is left out, since it can scroll inside its box.
            EXPECT_LE(w->fontMetrics().horizontalAdvance(textOf(w)), d.geometry.width());
        }
    }
}

TEST(IdentifierDialog, TabOrderIsAsDesigned)
{
    TForm2 dialog;
    const QStringList designed = {"Edit1", "Edit2", "Button1", "Button2"};
    QStringList chain;
    // The focus chain is a ring through all widgets of the window, so the walk starts at Edit1 and
    // ends when it comes back there.
    QWidget *w = dialog.Edit1;
    do {
        // Labels are in the chain too but take no Tab focus, so they are passed over.
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != dialog.Edit1);
    EXPECT_EQ(chain, designed);
}

// The real modal showing: the dialog stands at its designed place, and each way
// of ending it gives its result code.
TEST(IdentifierDialog, ModalShowingEndsWithTheResultOfHowItWasClosed)
{
    // The two buttons give their own codes, while closing the window and pressing Escape both give
    // 0.
    const struct {
        const char *name;
        std::function<void(TForm2 &)> close;
        int result;
    } rows[] = {
        {"OK", [](TForm2 &d) { d.Button1->click(); }, app::mrOK},
        {"Cancel", [](TForm2 &d) { d.Button2->click(); }, app::mrCancel},
        {"windowClosed", [](TForm2 &d) { d.close(); }, 0},
        {"Escape", [](TForm2 &d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TForm2 dialog;
        QPoint shownAt;
        bool visible = false;
        // Execute blocks until the dialog ends, so the closing action is queued beforehand and
        // runs as soon as the modal loop handles its events. Position and visibility are noted
        // there, because the dialog is hidden again once Execute returns.
        QTimer::singleShot(0, &dialog, [&] {
            shownAt = dialog.pos();
            visible = dialog.isVisible();
            r.close(dialog);
        });
        EXPECT_EQ(dialog.Execute(), r.result);
        EXPECT_TRUE(visible);
        EXPECT_EQ(shownAt, QPoint(277, 155));
        EXPECT_FALSE(dialog.isVisible());
    }
}

// Answers the dialog without a modal loop: notes what it showed, types into the
// edits and ends it the way the test says, through the dialog's own buttons.
class AnsweredDialog : public TForm2 {
public:
    // Must not call the base Execute, which would wait for a user. The edits are read before
    // anything is typed, so shown holds what the caller put there.
    int Execute() override
    {
        shown = {Edit1->text(), Edit2->text()};
        // A null pointer leaves the edit as the caller filled it, whereas an empty string clears
        // it.
        if (typed1)
            Edit1->setText(typed1);
        if (typed2)
            Edit2->setText(typed2);
        end(*this);
        // The code comes from the dialog's own buttons through QDialog, so their wiring is tested
        // as well.
        return result();
    }
    QStringList shown;
    const char *typed1 = nullptr;
    const char *typed2 = nullptr;
    // Ends with OK unless a test sets another way.
    std::function<void(TForm2 &)> end = [](TForm2 &d) { d.Button1->click(); };
};

TEST(EditIdentifiers, ShowsBothAsFourHexDigitsAtLeast)
{
    // 1240 is 0x4D8 and is padded to 04D8; 0x12345 keeps its five digits rather than being cut; -1
    // shows as its unsigned 32-bit pattern, FFFFFFFF.
    const struct {
        std::int32_t vendor, product;
        QStringList shown;
    } rows[] = {
        {1240, 60, {"04D8", "003C"}},
        {0, 0xFFFF, {"0000", "FFFF"}},
        {0x12345, -1, {"12345", "FFFFFFFF"}},
    };
    for (const auto &r : rows) {
        AnsweredDialog dialog;
        // Cancelled, since only the text shown at the start matters here.
        dialog.end = [](TForm2 &d) { d.Button2->click(); };
        std::int32_t vendor = r.vendor, product = r.product;
        app::EditIdentifiers(dialog, vendor, product);
        EXPECT_EQ(dialog.shown, r.shown);
    }
}

TEST(EditIdentifiers, OkReadsBothEditsAsHexadecimal)
{
    // Upper and lower case read alike, leading zeros are optional, and a value may go beyond 16
    // bits: 10000 gives 65536.
    const struct {
        const char *edit1, *edit2;
        std::int32_t vendor, product;
    } rows[] = {
        {"4d8", "3c", 1240, 60},
        {"04D8", "003C", 1240, 60},
        {"FFFF", "0", 0xFFFF, 0},
        {"10000", "fFfF", 0x10000, 0xFFFF},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.edit1);
        AnsweredDialog dialog;
        dialog.typed1 = r.edit1;
        dialog.typed2 = r.edit2;
        // Start values that no row expects, so a number that was not taken over shows.
        std::int32_t vendor = 1, product = 2;
        app::EditIdentifiers(dialog, vendor, product);
        EXPECT_EQ(vendor, r.vendor);
        EXPECT_EQ(product, r.product);
    }
}

TEST(EditIdentifiers, AnythingButOkLeavesBoth)
{
    // The Cancel button and a plain reject end with different calls; neither may let the typed
    // text through.
    const std::function<void(TForm2 &)> ends[] = {
        [](TForm2 &d) { d.Button2->click(); },
        [](TForm2 &d) { d.reject(); },
    };
    for (const auto &end : ends) {
        AnsweredDialog dialog;
        dialog.typed1 = "4d8";
        dialog.typed2 = "3c";
        dialog.end = end;
        std::int32_t vendor = 1, product = 2;
        app::EditIdentifiers(dialog, vendor, product);
        EXPECT_EQ(vendor, 1);
        EXPECT_EQ(product, 2);
    }
}

TEST(EditIdentifiers, NotHexadecimalRaisesAndKeepsWhatWasNotRead)
{
    // Edit1 is converted and stored before Edit2 is looked at, so a bad second edit leaves the new
    // vendor in place, while a bad first edit leaves both numbers. Spaces, signs and prefixes are
    // refused as well as an empty edit, and 100000000 needs 33 bits.
    const struct {
        const char *edit1, *edit2;
        std::int32_t vendor;
    } rows[] = {
        {"4d8", "3g", 1240}, // Edit1 has already been taken
        {"", "3c", 1},       {" 4d8", "3c", 1},  {"4d8 ", "3c", 1},      {"$4d8", "3c", 1},
        {"-4d8", "3c", 1},   {"0x4d8", "3c", 1}, {"100000000", "3c", 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.edit1);
        AnsweredDialog dialog;
        dialog.typed1 = r.edit1;
        dialog.typed2 = r.edit2;
        std::int32_t vendor = 1, product = 2;
        EXPECT_THROW(app::EditIdentifiers(dialog, vendor, product), loader::EConvertError);
        EXPECT_EQ(vendor, r.vendor);
        EXPECT_EQ(product, 2);
    }
}

} // namespace
