// The activation sequence runs once when the window is first shown, whether the
// platform activates the window (offscreen, a desktop) or never does (a bare X
// server without a window manager: scripts/test.d runs this there too).
#include "WindowFlowFixture.h"

#include <QGuiApplication>

namespace workflowtest {
namespace {

using Activation = WindowFlow;

TEST_F(Activation, RunsOnceWhenTheWindowIsFirstShown)
{
    const std::string path = writeFile("app.hex", makeFirmware(0x1000, 0x40).text);
    writeInit("File=" + path + "\n");
    openWindow();
    const QString loaded =
        QStringLiteral("File: ") + QString::fromStdString(path) + QStringLiteral(" loaded");
    ASSERT_TRUE(waitForLine(loaded, 5000)) << "platform " << qPrintable(QGuiApplication::platformName());
    EXPECT_TRUE(hid::test::holdsFor([&] { return countOf(loaded) == 1; }, 1000));
    EXPECT_EQ(countOf(loaded), 1);
    EXPECT_TRUE(flow().AutoLoad());
    EXPECT_EQ(form->windowTitle(),
              QStringLiteral("BootLoader -- ") + QString::fromStdString(path).right(487));
}

TEST_F(Activation, EveryLaterActivationRunsItAgain)
{
    openWindow();
    ASSERT_TRUE(hid::test::eventually([&] { return activated(); }));
    const std::string path = writeFile("later.hex", makeFirmware(0x1000, 0x40).text);
    writeInit("File=" + path + "\n");
    form->FormActivate();
    EXPECT_EQ(logLines().last(),
              QStringLiteral("File: ") + QString::fromStdString(path) + QStringLiteral(" loaded"));
}

} // namespace
} // namespace workflowtest
