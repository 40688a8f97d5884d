// Test entry: an application object first, so Qt event loops, timers and
// queued calls work inside the tests.
#include <gtest/gtest.h>

#ifdef PICBOOT_GUI_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    // Window tests need no screen: a build machine has none, and ctest lists the
    // tests by running this program outside the tests' own environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
