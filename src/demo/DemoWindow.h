#pragma once
// The main window as the demo shows it: the sample firmware at hand in the file
// dialog, and, when no one is watching, every log line echoed to the terminal.
#include "app/OpenDialog.h"
#include "app/TForm1.h"

namespace demo {

class DemoWindow : public app::TForm1 {
public:
    DemoWindow(std::shared_ptr<hid::platform::Backend> backend, bool echoLog)
        : TForm1(std::move(backend)), echoLog_(echoLog)
    {
    }

    void Log(const QString &line) override;

private:
    bool echoLog_;
};

// Opens in the sample's folder with the sample chosen; unattended, it takes the
// sample without asking.
class SampleDialog : public app::OpenDialog {
public:
    SampleDialog(QWidget *parent, const QString &sample, bool ask)
        : OpenDialog(parent), sample_(sample), ask_(ask)
    {
    }

    bool Execute() override;

private:
    QString sample_;
    bool ask_;
};

} // namespace demo
