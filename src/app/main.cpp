/*
 * Answers command-line arguments that need no window and otherwise runs the main window's event
 * loop, whose result becomes the exit status.
 */
#include "app/Application.h"
#include "app/ProgramArguments.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "hid/platform/HidPlatform.h"
#include "process/StandardDescriptors.h"

#include <iostream>

int main(int argc, char **argv)
{
    process::ReopenClosedStandardDescriptors();
    // Before the application object, which needs a display.
    if (const auto status = app::AnswerArguments(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr))
        return *status;
    app::Application application(argc, argv);
    app::TForm1 Form1(hid::platform::makeSystemBackend());
    app::TForm2 Form2;
    // A plain pointer: Form2 lives on this stack frame, which outlasts the event loop.
    Form1.Form2 = &Form2;
    Form1.show();
    return application.exec();
}
