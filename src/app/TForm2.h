#pragma once
#include "app/ErrorReport.h"

#include <QDialog>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

// Result codes of the modal showing; any other way of closing gives neither.
constexpr int mrOK = 1;
constexpr int mrCancel = 2;

// The identifier dialog: the vendor and product identifiers discovery looks for.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    // Shows the dialog modally and returns its result code. Tests override it to
    // fill the edits and press a button without a modal loop.
    virtual int Execute();

    QLabel *Label1;
    QLineEdit *Edit1;
    QLabel *Label2;
    QLineEdit *Edit2;
    QPushButton *Button1;
    QPushButton *Button2;

    void Button1Click();
    void Button2Click();

    ErrorReport Errors{this};

private:
    void createControls();
    void setTabOrder();
};

// Shows both identifiers as hexadecimal and, on OK, reads them back in that
// order. A text that is not hexadecimal raises EConvertError; when only Edit2 is
// bad, VendorID has already taken Edit1's value.
void EditIdentifiers(TForm2 &Form2, std::int32_t &VendorID, std::int32_t &ProductID);

} // namespace app
