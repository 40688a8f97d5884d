#pragma once
// picboot-cli as a function, so that tests run it in-process on the virtual bus.
#include "flow/Workflow.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace hid::platform {
class Backend;
}

namespace cli {

struct Platform {
    bool terminal = false;              // stderr is a terminal: progress as a bar
    // The USB backend without --simulate: the system's for the program, a virtual bus in tests.
    std::function<std::shared_ptr<hid::platform::Backend>()> systemBus;
    flow::Workflow::TSleep sleep;       // empty: real waits
    // stdout was closed when the program started: what is written there is lost
    // without an error, so a --json summary never arrives.
    bool stdoutClosed = false;
};

// Needs a Qt application object. Returns the exit status.
int Main(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
         const Platform &platform);

} // namespace cli
