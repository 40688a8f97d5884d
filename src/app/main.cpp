#include "app/Application.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "hid/platform/HidPlatform.h"
#include "process/StandardDescriptors.h"

int main(int argc, char **argv)
{
    process::ReopenClosedStandardDescriptors();
    app::Application application(argc, argv);
    app::TForm1 Form1(hid::platform::makeSystemBackend());
    app::TForm2 Form2;
    Form1.Form2 = &Form2;
    Form1.show();
    return application.exec();
}
