#include "cli/Main.h"

#include "cli/ExitStatus.h"
#include "cli/FlashAll.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/Simulation.h"
#include "loader/DeviceTable.h"

#include <memory>

namespace cli {
namespace {

constexpr std::uint16_t SIMULATED_APPLICATION_PID = 0x0001;

void loadDeviceTables()
{
    loader::Fill_CPU_List();
    loader::Fill_Device_List();
}

std::unique_ptr<Simulation> simulationFor(Options &options, const Platform &platform)
{
    if (options.simulate.empty()) {
        if (platform.useSystemBus)
            platform.useSystemBus();
        return nullptr;
    }
    if (options.simulate == "app" && !options.appPid)
        options.appPid = SIMULATED_APPLICATION_PID;
    return std::make_unique<Simulation>(options.simulate, options.usbTiming, options.count);
}

int execute(Options &options, Output &output, const Platform &platform, OutputMode mode, std::ostream &out,
            std::ostream &err)
{
    const std::unique_ptr<Simulation> simulation = simulationFor(options, platform);
    Environment environment{platform.sleep, {}, {}};
    if (const Simulation *simulated = simulation.get())
        environment.simulatedFlashSeconds = [simulated](const std::string &serial) {
            return simulated->flashSeconds(serial);
        };
    if (options.all)
        return FlashAll(options, out, err, mode, environment);
    Session session(options, output, environment);
    return session.Run();
}

} // namespace

int Main(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
         const Platform &platform)
{
    Options options;
    if (const auto error = ParseArguments(arguments, options)) {
        err << "picboot-cli: " << *error << "\nTry 'picboot-cli --help'.\n";
        return ExitStatus::USAGE;
    }
    if (options.help) {
        out << HelpText();
        return ExitStatus::SUCCESS;
    }
    loadDeviceTables();
    const OutputMode mode{options.quiet, options.json, platform.terminal};
    Output output(out, err, mode);
    try {
        return execute(options, output, platform, mode, out, err);
    } catch (const std::exception &error) {
        output.Error(error.what());
        return ExitStatus::DEVICE_LOST;
    }
}

} // namespace cli
