// The commands: what each asks of the workflow, and the exit status it comes to.
#include "cli/ExitStatus.h"
#include "cli/FirmwareFile.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "cli/Signals.h"
#include "cli/Summary.h"
#include "flow/EightBitProtocol.h"
#include "flow/FramedProtocol.h"
#include "loader/HexWriter.h"

#include <algorithm>
#include <fstream>

namespace cli {

// Listing returns directly, without the interruptible wrapper or a summary. The other commands
// pass through file, connection and command in turn, each stage running only if the one before
// reached SUCCESS, so an unusable firmware file ends the run before a device is connected.
int Session::Run()
{
    if (options_.command == "list")
        return list();
    // Whatever ends the run, a signal included, it ends with its summary.
    const int status = RunInterruptible(
        [this] {
            int reached = ExitStatus::SUCCESS;
            if (options_.command == "flash" || options_.command == "verify")
                reached = takeFile();
            if (reached == ExitStatus::SUCCESS)
                reached = connect();
            if (reached == ExitStatus::SUCCESS)
                reached = run();
            return reached;
        },
        [this](const std::string &error) { output_.Error(error); });
    // Ends the measurement for verify and erase, which only start it. It is also reached after
    // flash has stopped it already, and after commands or failures that never started it, so
    // stopMeasure has to bear both.
    stopMeasure();
    summary(status);
    return status;
}

// Expects a connected workflow. A command not named here falls through to read(), so a new one
// needs its own test above that.
int Session::run()
{
    if (options_.command == "info")
        return info();
    if (options_.command == "flash")
        return flash();
    if (options_.command == "verify")
        return verify();
    if (options_.command == "erase")
        return erase();
    if (options_.command == "reset")
        return reset();
    return read();
}

// Records loaded before the session are shared with the other boards' sessions.
int Session::takeFile()
{
    // When the environment brings records, options_.file is not loaded here; otherwise
    // LoadFirmwareFile fills the local pointer and its failure status is passed on.
    loader::SharedRecords records = environment_.records;
    if (!records)
        if (const int status = LoadFirmwareFile(options_.file, output_, records);
            status != ExitStatus::SUCCESS)
            return status;
    workflow_.setRecords(std::move(records));
    return ExitStatus::SUCCESS;
}

int Session::list()
{
    const std::vector<Candidate> listed = VendorDevices(devices_, options_.vid, options_.pid);
    for (const Candidate &c : listed)
        output_.Result(ListLine(c));
    if (output_.json())
        output_.Json(ListJson(listed));
    // An empty list is reported through the exit status as well, after the JSON document has been
    // written.
    return listed.empty() ? ExitStatus::NO_DEVICE : ExitStatus::SUCCESS;
}

int Session::info()
{
    // The workflow's protocol pointers tell which kind of bootloader answered; the details come
    // from what the protocol object holds.
    if (const flow::FramedProtocol *framed = workflow_.framed()) {
        const flow::FramedDescription &d = framed->description();
        output_.Result("protocol: framed " + std::to_string(workflow_.DataBits()));
        output_.Result(QString::asprintf("version: %d.%d", d.version.Major, d.version.Minor).toStdString());
        // A negative device id means there is none to show, and the part line is then left out
        // with it.
        if (d.deviceId >= 0) {
            output_.Result(QString::asprintf("device id: %.4X", unsigned(d.deviceId)).toStdString());
            output_.Result("part: " + (d.part.empty() ? "unknown" : d.part));
        }
        output_.Result(QString::asprintf("flash: start %.8X size %.8X", d.flashStart, d.flashSize).toStdString());
    } else if (const flow::EightBitProtocol *eightBit = workflow_.eightBit()) {
        output_.Result("protocol: 8-bit");
        const std::vector<flow::DeviceRegion> regions = eightBit->regions();
        // Regions are numbered from 1 in the output, so regions[0] is shown as region 1.
        for (std::size_t k = 0; k < regions.size(); ++k)
            output_.Result(QString::asprintf("region %zu: %s start %.6X size %.6X", k + 1,
                                             flow::RegionName(regions[k].kind), regions[k].start,
                                             regions[k].length)
                               .toStdString());
        const flow::DeviceRegion program = eightBit->programMemory();
        output_.Result(QString::asprintf("flash: start %.8X size %.8X", program.start, program.length).toStdString());
    }
    return ExitStatus::SUCCESS;
}

int Session::flash()
{
    // Refused before the workflow starts, so the conflicting option leaves the board's memory as
    // it was.
    if (workflow_.eightBit() && options_.noErase) {
        output_.Error("--no-erase: an 8-bit bootloader is always erased before it is programmed");
        return ExitStatus::USAGE;
    }
    startMeasure();
    const flow::RunResult &result = runOf(&flow::Workflow::program);
    // Stopped before the reset below, so the measured time covers the programming run alone.
    stopMeasure();
    int status = statusOf(result);
    // A run can succeed without the outcome Verified. That is accepted only with noVerify;
    // otherwise the status becomes NO_ANSWER, which also prevents the reset that follows.
    if (status == ExitStatus::SUCCESS && !options_.noVerify && result.outcome != flow::Outcome::Verified) {
        // Success is claimed only on a verification the device answered.
        output_.Error("the run ended without a verification");
        status = ExitStatus::NO_ANSWER;
    }
    // Only a successful run starts the application; after a failure no reset is sent from here.
    if (status == ExitStatus::SUCCESS && !options_.noReset)
        status = sendReset();
    return status;
}

int Session::verify()
{
    startMeasure();
    const flow::RunResult &result = runOf(&flow::Workflow::verify);
    const int status = statusOf(result);
    // Unlike in flash, no option relaxes this: a verify command without a Verified outcome has not
    // done its job.
    if (status == ExitStatus::SUCCESS && result.outcome != flow::Outcome::Verified) {
        output_.Error("the run ended without a verification");
        return ExitStatus::NO_ANSWER;
    }
    return status;
}

int Session::erase()
{
    startMeasure();
    // The measurement started above is ended by Run once this returns.
    return statusOf(runOf(&flow::Workflow::erase));
}

int Session::reset()
{
    return sendReset();
}

int Session::sendReset()
{
    // Only a failure of this write says the reset was not sent: the loader-init
    // write to an application that left the bus as it took it may have failed
    // before, on a board that restarted into its bootloader as asked.
    usbError_.reset();
    // A copy, taken before the reset goes through the same workflow and put back afterwards, so
    // that the summary in Run does not describe the reset.
    const std::optional<flow::RunResult> kept = result_;
    workflow_.reset(); // in the device's own protocol
    result_ = kept;    // the summary tells of the command's main run
    // Cleared above, so an error found here arose during this reset.
    if (usbError_) {
        output_.Error("the reset could not be sent");
        return ExitStatus::DEVICE_LOST;
    }
    log(QStringLiteral("Application started"));
    return ExitStatus::SUCCESS;
}

int Session::read()
{
    // Checked before any request is made, and before the output file is opened.
    if (!workflow_.eightBit()) {
        output_.Error("read: the framed protocol has no read request; only 8-bit bootloaders can be read");
        return ExitStatus::USAGE;
    }
    const flow::RunResult &result = runOf(&flow::Workflow::readRegions);
    // Returning here leaves an existing output file untouched, because it is truncated only after
    // the whole read has succeeded.
    if (const int status = statusOf(result); status != ExitStatus::SUCCESS)
        return status;
    std::vector<loader::MemoryBlock> memory;
    // Each region read keeps its own start address, so gaps between regions are not filled in
    // here.
    for (const flow::MemoryRead &read : result.memory)
        memory.push_back({read.start, read.bytes});
    std::ofstream file(options_.file, std::ios::binary | std::ios::trunc);
    file << loader::IntelHex(memory);
    // Closing flushes the buffered data, so a write that fails late shows in the stream state only
    // after this. The single test below therefore covers opening, writing and closing.
    file.close();
    if (!file) {
        output_.Error(options_.file + ": cannot be written");
        return ExitStatus::USAGE;
    }
    log(QString::fromStdString("Memory written to " + options_.file));
    return ExitStatus::SUCCESS;
}

} // namespace cli
