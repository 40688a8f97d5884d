#include "app/Application.h"

#include "app/ErrorReport.h"
#include "hid/UsbError.h"
#include "picboot_version.h"

#include <QMessageBox>

namespace app {

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("BootLoader"));
    setApplicationVersion(QStringLiteral(PICBOOT_FILE_VERSION));
    hid::setUsbErrorPresenter([](const std::string &title, const std::string &message) {
        QMessageBox::warning(activeWindow(), QString::fromStdString(title), QString::fromStdString(message),
                             QMessageBox::Ok);
    });
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportCurrentException();
        return true;
    }
}

} // namespace app
