/*
 * Events are delivered through notify(), which turns an exception escaping a handler into a shown
 * message and then reports the event as handled.
 */
#include "app/Application.h"

#include "picboot_version.h"

namespace app {

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("BootLoader"));
    setApplicationVersion(QStringLiteral(PICBOOT_FILE_VERSION));
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Errors.showCurrentException();
        return true;
    }
}

} // namespace app
