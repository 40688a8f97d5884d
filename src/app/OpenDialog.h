#pragma once
#include <QString>

class QWidget;

namespace app {

// A file-open dialog in the form the window uses it: a filter in
// "description|pattern" form, Execute() and the chosen FileName.
// Tests derive from it to choose a file without a modal loop.
class OpenDialog {
public:
    explicit OpenDialog(QWidget *parent) : parent_(parent) {}
    virtual ~OpenDialog() = default;

    QString Filter;
    QString FileName;

    virtual bool Execute();

protected:
    QWidget *parent_;
};

// The file-save dialog in the same form: FileName is the file chosen to write.
class SaveDialog {
public:
    explicit SaveDialog(QWidget *parent) : parent_(parent) {}
    virtual ~SaveDialog() = default;

    QString Filter;
    QString FileName;

    virtual bool Execute();

protected:
    QWidget *parent_;
};

// "Hex file|*.hex" -> "Hex file (*.hex)"; pairs separated by "|".
QString qtNameFilters(const QString &filter);

} // namespace app
