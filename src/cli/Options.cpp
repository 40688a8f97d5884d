/*
 * Turns the command line into an Options value and builds the help text from the same tables.
 * ParseArguments walks the arguments once: words without a leading dash go to positional, as
 * command and then file, and the rest are looked up in Rows, whose apply functions check and store
 * one value each. Rules that tie several options together wait for checkWhole, which runs after
 * the last argument, so options may come in any order. Errors are returned as text and an empty
 * optional means success; the first error ends the parsing.
 */
#include "cli/Options.h"

#include "picboot_version.h"

#include <algorithm>
#include <functional>
#include <span>

namespace cli {
namespace {

using Apply = std::function<std::optional<std::string>(Options &, const std::string &)>;

// One option for both the parser and the help. A null value makes it a flag: the parser then
// refuses `--name=text` and calls apply with an empty string. apply returns the error text, or
// nothing once it has stored the value.
struct OptionRow {
    const char *name;
    const char *value; // what the option takes, nullptr for a flag
    std::string help;
    Apply apply;
    const char *shortName = nullptr; // "-h" for "--help"
};

// The file text does two jobs: it is shown in the help and in the "which file?" error, and being
// non-null it makes the file argument required.
struct CommandRow {
    const char *name;
    const char *file; // the file it names, nullptr when it takes none
    const char *help;
};

// The names are compared as plain text elsewhere, such as "flash" and "station" in checkWhole, so
// renaming a row here means changing those places too. The order is that of the help text.
const CommandRow Commands[] = {
    {"list", nullptr, "the attached HID devices of the vendor, one per line"},
    {"info", nullptr, "connect and show what the bootloader is"},
    {"flash", "FILE.hex", "erase, program, verify and start the application"},
    {"verify", "FILE.hex", "check that the device holds the file"},
    {"erase", nullptr, "erase the application"},
    {"reset", nullptr, "start the application"},
    {"read", "OUT.hex", "8-bit devices: write program memory, EEPROM, configuration and ID to OUT.hex"},
    {"station", "FILE.hex",
     "a production station: flash every board plugged in, one record per board, until Ctrl-C or --count"},
};

// Reads a 16-bit id written in bare hexadecimal, so "04D8" gives 0x04D8 and "10000" is refused as
// above 0xFFFF. On a refusal into keeps its old value.
std::optional<std::string> hexId(const std::string &name, const std::string &text, std::uint16_t &into)
{
    // Receives how many characters stoul consumed. It stops quietly at the first bad one: "04G8"
    // gives used 2 against a size of 4, which is how trailing junk is noticed.
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, 16);
    } catch (const std::exception &) {
        // stoul throws when there are no digits or the number overflows. A used of 0 then differs
        // from the size of any non-empty text, and empty text has its own test below.
        used = 0;
    }
    // stoul itself would accept a sign or a 0x prefix, and would wrap "-1" to a huge value, so
    // those characters are refused by a search of their own.
    if (text.empty() || used != text.size() || value > 0xFFFF ||
        text.find_first_of("+- xX") != std::string::npos)
        return name + ": '" + text + "' is not a hexadecimal id of at most four digits";
    into = static_cast<std::uint16_t>(value);
    return std::nullopt;
}

// Accepts text only if it equals one of the allowed words exactly, case included, and leaves into
// alone otherwise. The words passed over are collected for the error, as in "--bits: '64' is not
// one of 8|16|32".
std::optional<std::string> oneOf(const std::string &name, const std::string &text,
                                 std::span<const char *const> allowed, std::string &into)
{
    std::string list;
    for (const char *choice : allowed) {
        if (text == choice) {
            into = text;
            return std::nullopt;
        }
        list += list.empty() ? choice : std::string("|") + choice;
    }
    return name + ": '" + text + "' is not one of " + list;
}

const char *const Simulations[] = {"pic32", "pic24", "pic18", "app"};
const char *const Widths[] = {"8", "16", "32"};
// Enforced in checkWhole and not where --count is read, because --simulate may follow it on the
// command line and a station without simulation may count higher.
constexpr int MAX_SIMULATED = 64;

// The station's serial-number options, each through the plan's own parser.
std::optional<std::string> serialOption(Options &o, const char *name, const std::string &v)
{
    // Records that some serial-number option appeared, whatever its value. checkWhole needs this
    // to refuse such options outside station and to check the plan only when one was asked for.
    o.serialOptionGiven = true;
    return flow::station::SetSerialOption(o.serialNumbers, name, v);
}

// Searched by findOption and printed by HelpText in this order. Each apply repeats its option's
// name in its error texts, so a renamed option needs both changed. Where apply simply assigns, an
// option given twice keeps its last value.
const OptionRow Rows[] = {
    {"--vid", "HEX", "vendor id of the bootloader and the application (default 04D8)",
     [](Options &o, const std::string &v) { return hexId("--vid", v, o.vid); }},
    {"--pid", "HEX", "product id of the bootloader (default 003C)",
     [](Options &o, const std::string &v) { return hexId("--pid", v, o.pid); }},
    {"--app-pid", "HEX", "product id of the application; such a device is sent the loader-init report",
     [](Options &o, const std::string &v) {
         // hexId fills a plain integer while appPid is optional, hence the detour. An appPid that
         // stays empty means that no application id was given, which simulationFor tests before it
         // puts in its default.
         std::uint16_t id = 0;
         auto error = hexId("--app-pid", v, id);
         o.appPid = id;
         return error;
     }},
    {"--serial", "S", "the device with this serial number",
     [](Options &o, const std::string &v) {
         o.serial = v;
         return std::optional<std::string>{};
     }},
    {"--device", "N", "the device with this number (as `list` shows it)",
     [](Options &o, const std::string &v) -> std::optional<std::string> {
         // The order of the tests matters: with at most five characters, all digits, stoi can
         // neither throw nor overflow, since 99999 fits an int. Number 0 is refused because a
         // device of 0 means "none chosen" in checkWhole.
         if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
             std::stoi(v) < 1 || std::stoi(v) > 0xFFFF)
             return "--device: '" + v + "' is not a device number";
         o.device = std::stoi(v);
         return std::nullopt;
     }},
    {"--port", "PORT",
     "the device on this USB port, as `list` shows it (0000:00:14.0-1.3), as the kernel's phys names it "
     "(usb-0000:00:14.0-1.3/input0), or by its path on the hub (1.3, or 1-1.3 as sysfs names the USB "
     "device; refused when that names ports on several controllers); a device without a port by its path. "
     "An application board's bootloader is found on the board's port",
     [](Options &o, const std::string &v) -> std::optional<std::string> {
         // An empty port means "not given" in checkWhole, so an empty value here would otherwise
         // be dropped without a word.
         if (v.empty())
             return "--port: which port?";
         o.port = v;
         return std::nullopt;
     }},
    {"--bits", "8|16|32", "force the protocol: 8 (8-bit), 16 or 32 (framed)",
     [](Options &o, const std::string &v) {
         std::string chosen;
         auto error = oneOf("--bits", v, Widths, chosen);
         // After oneOf succeeds, chosen is one of the texts in Widths, so stoi cannot fail. bits
         // keeps 0 when no protocol is forced.
         if (!error)
             o.bits = std::stoi(chosen);
         return error;
     }},
    {"--no-erase", nullptr, "flash: program over what the device holds",
     [](Options &o, const std::string &) {
         o.noErase = true;
         return std::optional<std::string>{};
     }},
    {"--no-verify", nullptr, "flash: do not verify (the exit status then says nothing of the flash)",
     [](Options &o, const std::string &) {
         o.noVerify = true;
         return std::optional<std::string>{};
     }},
    {"--no-reset", nullptr, "flash: leave the device in its bootloader",
     [](Options &o, const std::string &) {
         o.noReset = true;
         return std::optional<std::string>{};
     }},
    {"--no-eeprom", nullptr, "flash, verify (8-bit): leave the file's EEPROM data out (written by default)",
     [](Options &o, const std::string &) {
         o.noEeprom = true;
         return std::optional<std::string>{};
     }},
    {"--config-words", nullptr,
     "flash (8-bit): also the configuration words and ID locations; a wrong configuration can lock "
     "the bootloader out, so they are left alone unless asked for",
     [](Options &o, const std::string &) {
         o.configWords = true;
         return std::optional<std::string>{};
     }},
    {"--allow-bootloader-area", nullptr,
     "flash: go on with a file that has data in the bootloader's area (refused by default: such a file "
     "was linked without the bootloader's offset)",
     [](Options &o, const std::string &) {
         o.allowBootloaderArea = true;
         return std::optional<std::string>{};
     }},
    {"--all", nullptr,
     "flash: every attached bootloader (and with --app-pid every application) at once, each on a "
     "thread of its own; the exit status is 0 only when every board verified",
     [](Options &o, const std::string &) {
         o.all = true;
         return std::optional<std::string>{};
     }},
    {"--simulate", "pic32|pic24|pic18|app",
     "use a built-in simulated bootloader instead of the USB bus (app: a PIC24 board still running its "
     "application, 04D8:0001, which needs the loader-init report first)",
     [](Options &o, const std::string &v) { return oneOf("--simulate", v, Simulations, o.simulate); }},
    {"--usb-timing", nullptr,
     "with --simulate: the device keeps USB full-speed time (one 64-byte report per ms each way), "
     "writes flash at 5 us per byte and erases at 5 ms per KiB (20 ms per 4 KiB page)",
     [](Options &o, const std::string &) {
         o.usbTiming = true;
         return std::optional<std::string>{};
     }},
    {"--count", "N",
     "with --simulate: N simulated devices (1 to 64), serial numbers SIM0001 upwards in ports sim-1 "
     "upwards, each with its own bus timing as boards on a hub have their own endpoints; station: no new "
     "board once N boards verified (then the station ends when the running ones have)",
     [](Options &o, const std::string &v) -> std::optional<std::string> {
         // Seven digits at most keep stoi within an int (9999999). The limit for simulated devices
         // is left to checkWhole, as it depends on another option.
         if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos ||
             std::stoi(v) < 1)
             return "--count: '" + v + "' is not a number from 1 up";
         o.count = std::stoi(v);
         // count is handed to the simulation whether or not the option was used, so its value
         // alone does not show that it was given.
         o.countGiven = true;
         return std::nullopt;
     }},
    {"--log", "FILE",
     "station: append one JSON line per board run to FILE, written whole and flushed to the disk",
     [](Options &o, const std::string &v) -> std::optional<std::string> {
         if (v.empty())
             return "--log: which file?";
         o.log = v;
         return std::nullopt;
     }},
    {"--station", "NAME", "station: its name in the record",
     [](Options &o, const std::string &v) {
         o.stationName = v;
         return std::optional<std::string>{};
     }},
    {"--serial-at", "ADDR",
     "station: write a serial number into each board at this byte address of the file (hexadecimal), in "
     "program memory or EEPROM; it goes into the image before the run, so the verification covers it",
     [](Options &o, const std::string &v) { return serialOption(o, "--serial-at", v); }},
    {"--serial-width", "N", "station: the serial number's bytes, 1 to 8 (default 4)",
     [](Options &o, const std::string &v) { return serialOption(o, "--serial-width", v); }},
    {"--serial-format", "le|be|ascii",
     "station: little or big endian, or decimal digits zero-padded to the width (default le)",
     [](Options &o, const std::string &v) { return serialOption(o, "--serial-format", v); }},
    {"--serial-start", "N", "station: the first number, when the state file does not exist yet (default 1)",
     [](Options &o, const std::string &v) { return serialOption(o, "--serial-start", v); }},
    {"--serial-step", "N", "station: from one number to the next (default 1)",
     [](Options &o, const std::string &v) { return serialOption(o, "--serial-step", v); }},
    {"--serial-state", "FILE",
     "station: holds the next number as text; replaced whole after each verified board (a number is used "
     "only once its board verified, and never twice)",
     [](Options &o, const std::string &v) { return serialOption(o, "--serial-state", v); }},
    {"--loader-init", "HEX",
     "the loader-init report sent to an application (--app-pid, --simulate app) so that it starts its "
     "bootloader: byte values separated by commas, decimal or hexadecimal after $ ($A5,$11,$22), or "
     "hexadecimal bytes, two digits each, with or without blanks between them (A5112233445566 5A); at "
     "most 64 bytes (default " +
         std::string(loader::DEFAULT_INITLOADER) + ")",
     [](Options &o, const std::string &v) -> std::optional<std::string> {
         // The parser of the report throws, while the rows here report errors by returning text,
         // so its message is converted and prefixed with the option's name.
         try {
             o.loaderInit = loader::ParseLoaderInit(v);
         } catch (const loader::ELoaderInitError &error) {
             return std::string("--loader-init: ") + error.what();
         }
         return std::nullopt;
     }},
    {"--quiet", nullptr, "no log lines and no progress",
     [](Options &o, const std::string &) {
         o.quiet = true;
         return std::optional<std::string>{};
     },
     "-q"},
    {"--json", nullptr, "stdout holds only one JSON summary; the log lines go to stderr",
     [](Options &o, const std::string &) {
         o.json = true;
         return std::optional<std::string>{};
     }},
    {"--help", nullptr, "this text",
     [](Options &o, const std::string &) {
         o.help = true;
         return std::optional<std::string>{};
     },
     "-h"},
    {"--version", nullptr, "the program's version (with --json: as a JSON document)",
     [](Options &o, const std::string &) {
         o.version = true;
         return std::optional<std::string>{};
     }},
};

// Matches whole names only, so an abbreviation such as --ver is unknown. The null test on
// shortName must come first, as comparing a std::string with a null pointer is undefined. The
// result points into Rows, or is null for an unknown name.
const OptionRow *findOption(const std::string &name)
{
    for (const OptionRow &row : Rows)
        if (name == row.name || (row.shortName && name == row.shortName))
            return &row;
    return nullptr;
}

// Returns null for an unknown name. positional stores a command only after this found it, which is
// why later lookups of options.command use the result without a null test.
const CommandRow *findCommand(const std::string &name)
{
    for (const CommandRow &row : Commands)
        if (name == row.name)
            return &row;
    return nullptr;
}

// Checks what no single option can decide alone, and returns the first rule broken. It relies on
// the whole command line having been read: `--usb-timing --simulate pic24` would fail if tested
// while --usb-timing was being applied.
std::optional<std::string> checkWhole(const Options &options)
{
    // Comes first so that `--help` or `--version` alone passes without a command. It also waives
    // the other rules here, but not errors already found in single arguments.
    if (options.help || options.version)
        return std::nullopt;
    if (options.command.empty())
        return "no command given";
    if (findCommand(options.command)->file && options.file.empty())
        return options.command + ": which file? (" + findCommand(options.command)->file + ")";
    if (options.usbTiming && options.simulate.empty())
        return "--usb-timing: only with --simulate";
    if (!options.serial.empty() && options.device != 0)
        return "--serial and --device: choose the device by one of them";
    if (options.all && options.command != "flash")
        return "--all: only with flash";
    if (options.all && (!options.serial.empty() || options.device != 0 || !options.port.empty()))
        return "--all: takes every device; leave out --serial, --device and --port";
    const bool station = options.command == "station";
    if (options.countGiven && options.simulate.empty() && !station)
        return "--count: only with --simulate or station";
    // `station --count 100` passes, while `station --simulate pic24 --count 100` is refused here.
    if (options.count > MAX_SIMULATED && !options.simulate.empty())
        return "--count: with --simulate, a number from 1 to 64";
    if (!station && (!options.log.empty() || !options.stationName.empty() || options.serialOptionGiven))
        return "--log, --station and --serial-...: only with station";
    if (station && (options.noVerify || options.all || options.device != 0 || options.bits != 0))
        return "station: every board is verified, each as it answers; leave out --no-verify, --all, --device "
               "and --bits";
    // The serial options are parts of one plan and are judged together, once all of them are
    // stored.
    if (station && options.serialOptionGiven)
        if (auto error = flow::station::SerialPlanError(options.serialNumbers))
            return error;
    return std::nullopt;
}

// Fills the command first, then the file if that command takes one. In `flash a.hex b.hex` the
// third word is refused, and so is the second in `list x`. Options between the words make no
// difference.
std::optional<std::string> positional(const std::string &argument, Options &options)
{
    if (options.command.empty()) {
        if (!findCommand(argument))
            return "'" + argument + "' is not a command";
        options.command = argument;
        return std::nullopt;
    }
    if (findCommand(options.command)->file && options.file.empty()) {
        options.file = argument;
        return std::nullopt;
    }
    return "'" + argument + "': " + options.command + " takes no further argument";
}

// Words of text on lines of at most HELP_WIDTH columns, each indented.
std::string wrapped(const std::string &text, std::size_t indent)
{
    constexpr std::size_t HELP_WIDTH = 80;
    std::string out, line(indent, ' ');
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t to = std::min(text.find(' ', from), text.size());
        const std::string word = text.substr(from, to - from);
        // The 1 is the blank before the word: a line of 75 columns still takes 4 letters (75 + 1 +
        // 4 = 80) but not 5. The first test keeps a word too long for any line from leaving an
        // empty line before it.
        if (line.size() > indent && line.size() + 1 + word.size() > HELP_WIDTH) {
            out += line + "\n";
            line.assign(indent, ' ');
        }
        line += (line.size() > indent ? " " : "") + word;
        // Steps over the blank. For the last word, to is the text's size, so from passes the end
        // and the loop stops.
        from = to + 1;
    }
    return out + line + "\n";
}

} // namespace

// Writes into options as it goes, so after an error they hold what was read up to that point. Main
// still uses them then, for the summary of a refused command line.
std::optional<std::string> ParseArguments(const std::vector<std::string> &arguments, Options &options)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        std::optional<std::string> value;
        // Only long options are split, and at the first '=': `--port=a=b` gives the value "a=b".
        // `--log=` gives a value that is present but empty, so the option's own check sees it and
        // the next argument is not taken in its place.
        if (const auto eq = argument.find('='); argument.starts_with("--") && eq != std::string::npos) {
            value = argument.substr(eq + 1);
            argument.resize(eq);
        }
        // A lone "-" counts as a plain word, not as an option.
        if (!argument.starts_with("-") || argument == "-") {
            if (auto error = positional(argument, options))
                return error;
            continue;
        }
        const OptionRow *row = findOption(argument);
        if (!row)
            return "'" + argument + "' is not an option";
        if (row->value && !value) {
            if (i + 1 >= arguments.size())
                return argument + ": needs a value (" + row->value + ")";
            // The next argument is taken whatever it looks like, so `--serial -5` selects the
            // serial number "-5". Advancing i keeps it from being parsed again as an argument of
            // its own.
            value = arguments[++i];
        }
        if (!row->value && value)
            return argument + ": takes no value";
        if (auto error = row->apply(options, value.value_or(std::string{})))
            return error;
    }
    return checkWhole(options);
}

// Commands and options come from the tables, so a new row appears here by itself. The usage line
// and the closing notes are fixed text.
std::string HelpText()
{
    std::string text = "Usage: picboot-cli COMMAND [FILE] [OPTIONS]\n"
                       "Flashes PIC microcontrollers through their USB HID bootloader.\n\nCommands:\n";
    for (const CommandRow &row : Commands) {
        std::string head = std::string(row.name) + (row.file ? std::string(" ") + row.file : "");
        // Pads the command to 18 columns so that the descriptions line up: "flash FILE.hex" has 14
        // characters and gets 4 blanks. A longer head still gets one.
        text += "  " + head + std::string(head.size() < 18 ? 18 - head.size() : 1, ' ') + row.help + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionRow &row : Rows) {
        std::string head = (row.shortName ? std::string(row.shortName) + ", " : "") + row.name +
                           (row.value ? std::string(" ") + row.value : "");
        text += "  " + head + "\n" + wrapped(row.help, 6);
    }
    // This list is written by hand and must be kept in step with the values of ExitStatus and with
    // the rules that choose them.
    text += "\nExit status:\n"
            "  0  success (flash, verify: the device was verified to hold the file, or --no-verify)\n"
            "  1  verification mismatch\n"
            "  2  usage error (several devices match and none is chosen included, or an application\n"
            "     board that cannot be told apart from another), or an unreadable\n"
            "     or damaged file, a file with no data in the device's memory, or a file with data\n"
            "     in the bootloader's area (see --allow-bootloader-area)\n"
            "  3  no matching device\n"
            "  4  the device did not answer in time (or did not restart into its bootloader)\n"
            "  5  the device was lost or a write to it failed\n"
            "  6  the --json summary could not be written to stdout (stdout full, gone, or closed\n"
            "     when the program started)\n"
            "  130, 143  ended by SIGINT or SIGTERM; the summary is still written\n"
            "  7  every byte compared matched, but configuration bits could not be confirmed (the part's\n"
            "     implemented bits are not known): not a verified board\n"
            "  With --all: 0 only when every board verified, otherwise the highest of the boards'.\n"
            "  station: 0 when it ended on --count, 130 or 143 on a signal (after the running boards ended and\n"
            "  their records were written); 2 when it could not start or stopped taking boards on its own\n"
            "  (the file changed on disk, a board's memory cannot take the serial number).\n"
            "\nLog lines go to stdout (stderr with --json); progress goes to stderr, as a bar\n"
            "on a terminal and as plain lines otherwise. With --all: one progress line per board\n"
            "on a terminal, otherwise every line starts with the board's serial number (or slot); --json\n"
            "writes one summary per board.\n";
    return text;
}

// Has no line end of its own; Main adds it, as it does for the JSON form.
std::string VersionText()
{
    return std::string("picboot ") + PICBOOT_FILE_VERSION;
}

} // namespace cli
