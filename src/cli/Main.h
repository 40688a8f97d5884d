#pragma once
// picboot-cli as a function, so that tests run it in-process on the virtual bus.
#include "flow/Workflow.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct Platform {
    bool terminal = false;              // stderr is a terminal: progress as a bar
    std::function<void()> useSystemBus; // chooses the USB backend; empty keeps the chosen one
    flow::Workflow::TSleep sleep;       // empty: real waits
};

// Needs a Qt application object. Returns the exit status.
int Main(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
         const Platform &platform);

} // namespace cli
