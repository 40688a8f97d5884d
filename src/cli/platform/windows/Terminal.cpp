#include "cli/platform/Terminal.h"

#include <windows.h>

namespace cli::platform {

bool StderrIsTerminal()
{
    // A console answers; a file, a pipe and the NUL device (which _isatty
    // counts as a terminal) do not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace cli::platform
