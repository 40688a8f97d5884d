/*
 * Shows an error message through Presenter when one is set, else in a modal message box.
 */
#include "app/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

namespace app {

void ErrorReport::show(const QString &message) const
{
    if (Presenter) {
        Presenter(message);
        return;
    }
    QMessageBox::critical(window_ ? window_ : QApplication::activeWindow(), QApplication::applicationName(),
                          message);
}

// Call only inside a catch block: the bare throw rethrows the exception being handled, and without
// one it terminates the program.
void ErrorReport::showCurrentException() const
{
    try {
        throw;
    } catch (const std::exception &e) {
        show(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        show(QStringLiteral("Unknown error"));
    }
}

} // namespace app
