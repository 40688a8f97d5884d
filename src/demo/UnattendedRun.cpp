#include "demo/UnattendedRun.h"

#include "app/TForm1.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>

namespace demo {
namespace {

using namespace std::chrono_literals;

// The whole run takes a few seconds; a stuck step must not keep CI waiting.
constexpr auto RUN_DEADLINE = 120s;
// Lets the reset request leave before the program ends.
constexpr auto AFTER_RESET = 200ms;

} // namespace

UnattendedRun::UnattendedRun(app::TForm1 &form) : form_(form)
{
    QObject::connect(form_.Flow.get(), &flow::Workflow::described, &deadline_, [this] { deviceDescribed(); });
    QObject::connect(form_.Flow.get(), &flow::Workflow::runEnded, &deadline_,
                     [this](const flow::RunResult &result) { requestEnded(result.outcome); });
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, &deadline_, [this] { fail("no result in time"); });
    deadline_.start(RUN_DEADLINE);
}

void UnattendedRun::deviceDescribed()
{
    if (step_ != Step::AwaitDevice)
        return;
    step_ = Step::Program;
    // Not inside the tick that told us: loading turns the event loop.
    QTimer::singleShot(0, [this] { loadAndProgram(); });
}

void UnattendedRun::loadAndProgram()
{
    const QString caption = form_.windowTitle();
    form_.B_LoadClick();
    if (form_.windowTitle() == caption) { // a loaded file shows in the caption
        fail("the sample firmware did not load");
        return;
    }
    form_.B_ProgramClick();
}

void UnattendedRun::requestEnded(flow::Outcome end)
{
    if (step_ == Step::Program && end == flow::Outcome::Verified) {
        step_ = Step::Verify;
        QTimer::singleShot(0, [this] { form_.B_VerifyClick(); });
    } else if (step_ == Step::Verify && end == flow::Outcome::Verified) {
        resetAndFinish();
    } else if (step_ != Step::Over) {
        fail(step_ == Step::Verify ? "verification failed" : "programming failed");
    }
}

void UnattendedRun::resetAndFinish()
{
    step_ = Step::Over;
    QTimer::singleShot(0, [this] {
        form_.B_ResetClick();
        finish(0);
    });
}

void UnattendedRun::fail(const char *what)
{
    step_ = Step::Over;
    std::fprintf(stderr, "picboot-demo: %s\n", what);
    finish(1);
}

void UnattendedRun::finish(int status)
{
    deadline_.stop();
    QTimer::singleShot(AFTER_RESET, [status] { QCoreApplication::exit(status); });
}

bool runsUnattended()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace demo
