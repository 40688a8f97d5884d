#include "app/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

namespace app {
namespace {

ErrorPresenter &presenter()
{
    static ErrorPresenter current;
    return current;
}

void showMessageBox(const QString &message)
{
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), message);
}

} // namespace

void setErrorPresenter(ErrorPresenter p)
{
    presenter() = std::move(p);
}

void reportError(const QString &message)
{
    if (presenter())
        presenter()(message);
    else
        showMessageBox(message);
}

void reportCurrentException()
{
    try {
        throw;
    } catch (const std::exception &e) {
        reportError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
}

} // namespace app
