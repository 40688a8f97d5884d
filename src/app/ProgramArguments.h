#pragma once
// The window's command line: it takes no arguments of its own but -h/--help and
// --version, answered before any window (or display) is needed; Qt's own options
// are left for Qt.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace app {

// Arguments without the program name. Returns the exit status when the program
// ends here (0 for a text asked for, 2 for an argument it does not take, said on
// err); nothing when the window is to open.
std::optional<int> AnswerArguments(const std::vector<std::string> &arguments, std::ostream &out,
                                   std::ostream &err);

} // namespace app
