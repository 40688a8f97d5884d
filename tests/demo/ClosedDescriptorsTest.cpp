// picboot-demo started with its standard descriptors closed: the window's first
// descriptors (Qt's event descriptor, the display's) must not take their numbers,
// or what it writes to stdout and stderr lands in them.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using testsupport::ChildProcess;
using testsupport::Stream;

// Originally Qt's event descriptor became descriptor 0.
TEST(DemoProcess, ClosedStandardDescriptorsAreTheNullDevice)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("PICBOOT_DEMO_DEVICE", "pic32", 1);
    const Stream closed{Stream::Closed, {}};
    const std::array<Stream, 3> streams{closed, closed, closed};
    ChildProcess demo(PICBOOT_DEMO, {}, streams);
    ASSERT_TRUE(demo.started());
    bool seenRunning = false;
    int waitStatus = 0;
    const auto wrong = testsupport::closedDescriptorsTakenOver(demo, streams, waitStatus, seenRunning);
    EXPECT_TRUE(seenRunning);
    for (const auto &[fd, target] : wrong)
        ADD_FAILURE() << "descriptor " << fd << " leads to " << target;
    // The unattended run programmed, verified and reset the simulated board.
    EXPECT_EQ(ChildProcess::exitStatus(waitStatus), 0);
}

} // namespace
