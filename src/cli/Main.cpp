/*
 * Takes the program from its arguments to an exit status. Main parses, answers help and version at
 * once, and otherwise calls execute, which picks a simulated or system USB backend and starts
 * FlashAll, a station or a single Session. Standard exceptions from there become an error line and
 * the DEVICE_LOST status. Each return of Main passes through checkedOutput after the output was
 * written and flushed, because only then does the stream show whether writing failed.
 */
#include "cli/Main.h"

#include "cli/ExitStatus.h"
#include "cli/FlashAll.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/StationCommand.h"
#include "cli/Summary.h"
#include "hid/platform/HidPlatform.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace cli {
namespace {

constexpr std::uint16_t SIMULATED_APPLICATION_PID = 0x0001;

std::unique_ptr<sim::Simulation> simulationFor(Options &options)
{
    if (options.simulate.empty())
        return nullptr;
    // A product id given with --app-pid is kept; the default fills in only when there is none, so
    // `--simulate app` works without further options.
    if (options.simulate == "app" && !options.appPid)
        options.appPid = SIMULATED_APPLICATION_PID;
    return std::make_unique<sim::Simulation>(options.simulate, options.usbTiming, options.count);
}

int execute(Options &options, Output &output, const Platform &platform, OutputMode mode, std::ostream &out,
            std::ostream &err)
{
    // Must outlive the run: the flashSeconds callback in environment holds a bare pointer to it.
    const std::unique_ptr<sim::Simulation> simulation = simulationFor(options);
    Environment environment{platform.sleep, {}, {}, {}, {}};
    if (const sim::Simulation *simulated = simulation.get()) {
        environment.backend = simulated->Backend();
        environment.simulatedFlashSeconds = [simulated](const std::string &serial) {
            return simulated->flashSeconds(serial);
        };
    } else {
        environment.backend = platform.systemBus ? platform.systemBus() : nullptr;
    }
    if (!environment.backend)
        throw std::runtime_error("no USB backend to list devices with");
    if (options.all)
        return FlashAll(options, out, err, mode, environment);
    if (options.command == "station")
        return RunStation(options, out, err, mode, environment);
    Session session(options, output, environment);
    return session.Run();
}

// --json asks for a summary even when the arguments around it are wrong.
bool asksForJson(const Options &parsed, const std::vector<std::string> &arguments)
{
    // Parsing stops at the first error. In `flash --bogus --json` it never reaches the flag, so
    // the raw arguments are searched as well.
    return parsed.json || std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
}

int refuseArguments(const Options &parsed, const std::vector<std::string> &arguments, const std::string &error,
                    std::ostream &out, std::ostream &err)
{
    err << "picboot-cli: " << error << "\nTry 'picboot-cli --help'.\n" << std::flush;
    if (asksForJson(parsed, arguments))
        out << EndedEarlyJson(parsed, ExitStatus::USAGE, error) << '\n' << std::flush;
    return ExitStatus::USAGE;
}

// A reader that went away, a full disk or a stdout closed at start did not stop
// the run; it is told now. Lost log lines leave the exit status to the device; a
// lost summary does not.
int checkedOutput(int status, std::ostream &out, std::ostream &err, bool json, const Platform &platform)
{
    if (json && platform.stdoutClosed)
        err << "picboot-cli: standard output was closed when the program started: the summary is lost\n"
            << std::flush;
    else if (!out)
        err << "picboot-cli: standard output could not be written: "
            << (json ? "the summary is lost" : "log lines are lost") << '\n'
            << std::flush;
    else
        return status;
    // Only a success is replaced by OUTPUT_LOST; a verification mismatch, for example, keeps its
    // own status, which tells the caller more.
    return json && status == ExitStatus::SUCCESS ? ExitStatus::OUTPUT_LOST : status;
}

} // namespace

int Main(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
         const Platform &platform)
{
    Options options;
    if (const auto error = ParseArguments(arguments, options))
        return checkedOutput(refuseArguments(options, arguments, *error, out, err), out, err,
                             asksForJson(options, arguments), platform);
    if (options.help) {
        out << HelpText() << std::flush;
        // Passed as false because the help text is no summary: losing it is reported on err but
        // leaves the status at success.
        return checkedOutput(ExitStatus::SUCCESS, out, err, false, platform);
    }
    if (options.version) {
        out << (options.json ? VersionJson() : VersionText()) << '\n' << std::flush;
        return checkedOutput(ExitStatus::SUCCESS, out, err, options.json, platform);
    }
    const OutputMode mode{options.quiet, options.json, platform.terminal};
    Output output(out, err, mode);
    int status = ExitStatus::SUCCESS;
    try {
        status = execute(options, output, platform, mode, out, err);
    } catch (const std::exception &error) {
        output.Error(error.what());
        status = ExitStatus::DEVICE_LOST;
        // The count keeps a second summary from following one that this Output already wrote
        // before the exception.
        if (mode.json && output.JsonWritten() == 0)
            output.Json(EndedEarlyJson(options, status, error.what()));
    }
    return checkedOutput(status, out, err, mode.json, platform);
}

} // namespace cli
