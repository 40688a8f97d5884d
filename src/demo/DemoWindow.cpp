/*
 * Adds the echo of log lines to the window's own logging, and a file choice that either asks or
 * takes the sample directly.
 */
#include "demo/DemoWindow.h"

#include <QFileDialog>

#include <cstdio>

namespace demo {

void DemoWindow::Log(const QString &line)
{
    TForm1::Log(line);
    if (!echoLog_)
        return;
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout); // as it happens, also into a pipe
}

bool SampleDialog::Execute()
{
    // An empty sample path reads as a cancelled dialog.
    if (!ask_) {
        FileName = sample_;
        return !sample_.isEmpty();
    }
    const QString chosen =
        QFileDialog::getOpenFileName(parent_, QString(), sample_, app::qtNameFilters(Filter));
    // Cancelling leaves FileName untouched.
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

} // namespace demo
