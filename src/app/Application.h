#pragma once
#include "app/ErrorReport.h"

#include <QApplication>

namespace app {

// Catches what a handler outside connectHandler() lets escape (event overrides,
// queued calls), so no error ever ends the program.
class Application : public QApplication {
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

    ErrorReport Errors; // over the active window
};

} // namespace app
