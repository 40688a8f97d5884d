#pragma once
// The demo with no one at the screen: presses Load File, Program, Verify and
// Reset in turn, each once the step before it has ended, and ends the program
// with 0 only when every step succeeded.
#include "flow/Workflow.h"

#include <QTimer>

namespace app {
class TForm1;
}

namespace demo {

class UnattendedRun {
public:
    // Either protocol: Program ends verified (8-bit devices by reading the blocks back).
    explicit UnattendedRun(app::TForm1 &form);

private:
    enum class Step { AwaitDevice, Program, Verify, Over };

    void deviceDescribed();
    void loadAndProgram();
    void requestEnded(flow::Outcome end);
    void resetAndFinish();
    void fail(const char *what);
    void finish(int status);

    app::TForm1 &form_;
    Step step_ = Step::AwaitDevice;
    QTimer deadline_;
};

// With no display (Qt's offscreen or minimal platform) nobody can press a button.
bool runsUnattended();

} // namespace demo
