// picboot-cli: the command-line flasher over the same workflow, engine and
// transport as the window. `picboot-cli --help` says how to use it.
#include "cli/Main.h"
#include "cli/Signals.h"
#include "cli/platform/Terminal.h"
#include "hid/platform/HidPlatform.h"
#include "process/StandardDescriptors.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char **argv)
{
    const process::ClosedAtStart closed = process::ReopenClosedStandardDescriptors();
    cli::CatchSignals();
    QCoreApplication application(argc, argv);
    cli::Platform platform;
    platform.stdoutClosed = closed.output;
    platform.terminal = cli::platform::StderrIsTerminal();
    platform.systemBus = [] { return hid::platform::makeSystemBackend(); };
    return cli::Main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, platform);
}
