#include "app/ProgramArguments.h"

#include "picboot_version.h"

namespace app {
namespace {

constexpr int USAGE = 2; // as picboot-cli's usage error

constexpr const char *UsageText =
    "Usage: picboot [-h | --help | --version]\n"
    "The window that flashes PIC microcontrollers through their USB HID bootloader.\n"
    "It takes no other arguments; at start it reads init.txt in the working directory\n"
    "(File=, Pid=, Vid=, Config=, LoaderInit=, Log=). picboot-cli is the command line.\n"
    "\n"
    "Options:\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n";

} // namespace

std::optional<int> AnswerArguments(const std::vector<std::string> &arguments, std::ostream &out,
                                   std::ostream &err)
{
    for (const std::string &argument : arguments) {
        if (argument != "-h" && argument != "--help" && argument != "--version") {
            err << "picboot: '" << argument << "' is not an argument the window takes\n"
                << "Try 'picboot --help'.\n"
                << std::flush;
            return USAGE;
        }
    }
    if (arguments.empty())
        return std::nullopt;
    const bool help = arguments.front() != "--version";
    out << (help ? UsageText : "picboot " PICBOOT_FILE_VERSION "\n") << std::flush;
    return 0;
}

} // namespace app
