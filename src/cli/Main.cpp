#include "cli/Main.h"

#include "cli/ExitStatus.h"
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

int execute(Options &options, Output &output, const Platform &platform)
{
    std::unique_ptr<Simulation> simulation;
    if (!options.simulate.empty()) {
        simulation = std::make_unique<Simulation>(options.simulate, options.usbTiming);
        if (options.simulate == "app" && !options.appPid)
            options.appPid = SIMULATED_APPLICATION_PID;
    } else if (platform.useSystemBus) {
        platform.useSystemBus();
    }
    Environment environment{platform.sleep, {}};
    if (simulation)
        environment.simulatedFlashSeconds = [&simulation] { return simulation->flashSeconds(); };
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
    Output output(out, err, {options.quiet, options.json, platform.terminal});
    try {
        return execute(options, output, platform);
    } catch (const std::exception &error) {
        output.Error(error.what());
        return ExitStatus::DEVICE_LOST;
    }
}

} // namespace cli
