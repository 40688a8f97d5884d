/*
 * Decides from the command line whether the program ends at once, with a text or a usage error, or
 * goes on to open the window. AnswerArguments steps over the options meant for Qt, refuses what it
 * does not know, and answers the first of its own options once the whole line has been accepted.
 */
#include "app/ProgramArguments.h"

#include "picboot_version.h"

#include <algorithm>
#include <string_view>

namespace app {
namespace {

constexpr int USAGE = 2; // as picboot-cli's usage error

constexpr const char *UsageText =
    "Usage: picboot [-h | --help | --version]\n"
    "The window that flashes PIC microcontrollers through their USB HID bootloader.\n"
    "It takes no other arguments of its own; at start it reads init.txt in the working\n"
    "directory (File=, Pid=, Vid=, Config=, LoaderInit=, Log=, Station=). picboot-cli is\n"
    "the command line.\n"
    "\n"
    "Options:\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are left to Qt.\n";

// Qt's own, which its application object takes out of the command line: where
// an environment does not pass QT_QPA_PLATFORM on (Wine), -platform is the way.
constexpr std::string_view QT_OPTIONS_WITH_VALUE[] = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-style", "-stylesheet", "-display", "-geometry", "-session"};
constexpr std::string_view QT_FLAGS[] = {"-reverse"};

// "--platform" is the same option to Qt.
std::string_view singleDash(std::string_view argument)
{
    // Drops one dash only: "--style" becomes "-style", the form the tables hold.
    return argument.starts_with("--") ? argument.substr(1) : argument;
}

bool isIn(std::string_view argument, const auto &options)
{
    return std::find(std::begin(options), std::end(options), singleDash(argument)) != std::end(options);
}

void refuse(std::ostream &err, const std::string &what)
{
    err << "picboot: " << what << "\nTry 'picboot --help'.\n" << std::flush;
}

} // namespace

std::optional<int> AnswerArguments(const std::vector<std::string> &arguments, std::ostream &out,
                                   std::ostream &err)
{
    std::vector<std::string> own;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (isIn(argument, QT_FLAGS))
            continue;
        if (isIn(argument, QT_OPTIONS_WITH_VALUE)) {
            // The value is stepped over unread, so "-style --help" does not ask for help. When the
            // option comes last, i reaches size() and the line is refused.
            if (++i == arguments.size()) {
                refuse(err, "'" + argument + "' needs a value");
                return USAGE;
            }
            continue;
        }
        if (argument != "-h" && argument != "--help" && argument != "--version") {
            refuse(err, "'" + argument + "' is not an argument the window takes");
            return USAGE;
        }
        // Collected and not answered yet, so that a wrong argument further on still ends in status
        // 2: "--help foo" prints no help text.
        own.push_back(argument);
    }
    if (own.empty())
        return std::nullopt;
    // The first one decides: "--version --help" prints the version.
    const bool help = own.front() != "--version";
    out << (help ? UsageText : "picboot " PICBOOT_FILE_VERSION "\n") << std::flush;
    return 0;
}

} // namespace app
