#include "app/Application.h"
#include "app/TForm1.h"

int main(int argc, char **argv)
{
    app::Application application(argc, argv);
    app::TForm1 Form1;
    Form1.show();
    return application.exec();
}
