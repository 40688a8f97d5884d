/*
 * Builds a small dialog with two hexadecimal edits and carries a pair of identifiers through it.
 * EditIdentifiers fills the edits, shows the dialog through Execute, and parses the texts back
 * into the caller's variables only when the result is mrOK. The buttons just end the modal loop
 * with their code, so conversion starts after the dialog has closed.
 */
#include "app/TForm2.h"

#include "app/CompactFont.h"
#include "app/ErrorReport.h"
#include "loader/Convert.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

namespace app {
namespace {

// The parent owns the new widget, so nothing here deletes it; W needs a constructor taking a text
// and a parent.
template <class W> W *place(QWidget *parent, const char *name, const char *text, QRect geometry)
{
    auto *w = new W(QString::fromLatin1(text), parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

// "%4.4X": a negative identifier shows as its 32-bit pattern, as it was entered.
QString identifierText(std::int32_t id)
{
    // The precision pads to four digits and cuts nothing: 1240 shows as 04D8, -1 as FFFFFFFF.
    return QString::asprintf("%4.4X", static_cast<unsigned>(id));
}

std::int32_t hexIdentifier(const QString &text)
{
    // Appended rather than `"$" + string`, which GCC 12 at -O3 reports as an overlapping copy.
    std::string hex = "$";
    // The dollar sign marks the digits as hexadecimal for StrToInt, so 04D8 is passed as $04D8.
    hex += text.toStdString();
    return loader::StrToInt(hex);
}

} // namespace

TForm2::TForm2(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("BootLoder ID"));
    resize(323, 77);
    move(277, 155); // also keeps QDialog from centring it when shown
    useCompactFont(*this);
    createControls();
    setTabOrder();
    connectHandler(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connectHandler(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
}

void TForm2::createControls()
{
    Label1 = place<QLabel>(this, "Label1", "VendorID", {8, 11, 48, 15});
    Edit1 = place<QLineEdit>(this, "Edit1", "Edit1", {64, 8, 80, 23});
    Label2 = place<QLabel>(this, "Label2", "ProducID", {168, 11, 49, 15});
    Edit2 = place<QLineEdit>(this, "Edit2", "Edit2", {224, 8, 80, 23});
    Button1 = place<QPushButton>(this, "Button1", "OK", {80, 40, 75, 25});
    Button2 = place<QPushButton>(this, "Button2", "Cancel", {173, 40, 75, 25});
}

void TForm2::setTabOrder()
{
    QWidget::setTabOrder(Edit1, Edit2);
    QWidget::setTabOrder(Edit2, Button1);
    QWidget::setTabOrder(Button1, Button2);
}

int TForm2::Execute()
{
    // Returns the value given to done(); Escape or the window's close button gives 0, which
    // EditIdentifiers treats like Cancel.
    return exec();
}

void TForm2::Button1Click()
{
    done(mrOK);
}

void TForm2::Button2Click()
{
    done(mrCancel);
}

void EditIdentifiers(TForm2 &Form2, std::int32_t &VendorID, std::int32_t &ProductID)
{
    Form2.Edit1->setText(identifierText(VendorID));
    Form2.Edit2->setText(identifierText(ProductID));
    if (Form2.Execute() != mrOK)
        return;
    VendorID = hexIdentifier(Form2.Edit1->text());
    ProductID = hexIdentifier(Form2.Edit2->text());
}

} // namespace app
