/*
 * Answers through isatty, so a closed descriptor counts as no terminal.
 */
#include "cli/platform/Terminal.h"

#include <unistd.h>

namespace cli::platform {

bool StderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}

} // namespace cli::platform
